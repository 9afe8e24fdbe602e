// What every dashboard call shares; the back end's answers are typed in bridge/commands.
import { useAppStore, type LogLevel } from '../state';

export { rejectionText } from '../bridge/answers';
export { LOCATE_DEPLOYMENT } from '../bridge/commands';
export type { ConfiguredModel, GatewayStatus, SystemResources } from '../bridge/commands';

/** One entry of the page's user-visible log. */
export function addLog(level: LogLevel, message: string): void {
  useAppStore.getState().addLog(level, message);
}
