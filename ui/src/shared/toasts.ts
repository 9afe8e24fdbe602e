import { toast } from './AppToaster';

const ERROR_STYLE = { color: '#ef4444', fontWeight: 600 } as const;

/** An error toast in the dashboard's style: red, semi-bold text. */
export function errorToast(message: string, duration?: number): void {
  toast.error(message, duration === undefined ? { style: ERROR_STYLE } : { style: ERROR_STYLE, duration });
}

export function successToast(message: string): void {
  toast.success(message);
}
