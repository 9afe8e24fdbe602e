import { CircleAlert, CircleCheck, TriangleAlert, X } from 'lucide-react';
import { ErrorText } from '../shared/ErrorText';

export type NoticeType = 'success' | 'warning' | 'error';

const LOOKS: Record<NoticeType, { box: string; Icon: typeof CircleCheck }> = {
  success: { box: 'bg-green-50 text-green-700', Icon: CircleCheck },
  warning: { box: 'border border-amber-300 bg-amber-50 text-amber-800', Icon: TriangleAlert },
  error: { box: 'bg-red-50 text-red-700', Icon: CircleAlert },
};

/**
 * A result line under a form: green with a check for a success, amber with a warning sign for a
 * partial failure, red for a failure. A cause, when given, shows on its own line under the text;
 * another program's words in either (after its first empty line) are folded beneath. With
 * `onDismiss` the box carries a close button and stays until it is pressed.
 */
export function Notice({
  type,
  text,
  cause,
  onDismiss,
  testId,
}: {
  type: NoticeType;
  text: string;
  cause?: string;
  onDismiss?: () => void;
  testId?: string;
}) {
  const { box, Icon } = LOOKS[type];
  return (
    <div
      role={type === 'success' ? 'status' : 'alert'}
      data-testid={testId}
      data-type={type}
      className={`flex items-start gap-2 rounded-lg p-3 text-sm ${box}`}
    >
      <Icon size={16} className="mt-0.5 shrink-0" />
      <div className="min-w-0 flex-1">
        <ErrorText text={text} />
        {cause && <ErrorText text={cause} prefix="原因: " sentenceClass="mt-1 text-xs" />}
      </div>
      {onDismiss && (
        <button
          type="button"
          aria-label="关闭提示"
          onClick={onDismiss}
          className="shrink-0 rounded p-0.5 hover:bg-black/5"
        >
          <X size={14} />
        </button>
      )}
    </div>
  );
}
