import { toast } from './AppToaster';
import { errorMessageContent } from './ErrorText';

const ERROR_STYLE = { color: '#ef4444', fontWeight: 600 } as const;

/**
 * An error toast in the dashboard's style: red, semi-bold text. The words of another program after
 * the message's first empty line are folded beneath it.
 */
export function errorToast(message: string, duration?: number): void {
  toast.error(
    errorMessageContent(message),
    duration === undefined ? { style: ERROR_STYLE } : { style: ERROR_STYLE, duration },
  );
}

export function successToast(message: string): void {
  toast.success(message);
}
