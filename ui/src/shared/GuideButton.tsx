import { CircleHelp, ExternalLink } from 'lucide-react';
import { GUIDE_URL } from '../state';
import { NOT_CONFIGURED, openAddress } from './links';

/** The wide guide button; it opens the maker's usage guide. */
export function GuideButton({ onOpen }: { onOpen?: () => void }) {
  return (
    <button
      type="button"
      disabled={!GUIDE_URL}
      title={GUIDE_URL ? undefined : NOT_CONFIGURED}
      onClick={() => {
        onOpen?.();
        openAddress(GUIDE_URL);
      }}
      className="flex w-full items-center gap-4 rounded-2xl bg-gradient-to-r from-blue-600 to-indigo-600 p-5 text-left text-white shadow hover:shadow-lg disabled:cursor-not-allowed disabled:opacity-50"
    >
      <CircleHelp size={32} className="shrink-0" />
      <div className="flex-1">
        <p className="text-lg font-bold">使用教程</p>
        <p className="text-sm text-white/80">从安装到精通，手把手教您快速上手 OpenClaw</p>
      </div>
      <ExternalLink size={18} />
    </button>
  );
}
