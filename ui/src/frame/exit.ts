// Closing the program from the page: queue the exit event, send out the queue, close the window.
import { EventCode, eventReporter, reportEvent } from '../reporting';
import { closeWindow } from '../shellops';

let exiting: Promise<void> | null = null;

/**
 * The exit sequence of the close button and the menu entry "退出". A second press while it runs
 * joins the running sequence instead of queuing a second exit event and a second flush.
 */
export function exitApp(): Promise<void> {
  exiting ??= (async () => {
    reportEvent(EventCode.APP_EXIT);
    await eventReporter.flushAll();
    await closeWindow().catch(() => {});
  })().finally(() => {
    // Should the window stay open after all, a later press starts over.
    exiting = null;
  });
  return exiting;
}
