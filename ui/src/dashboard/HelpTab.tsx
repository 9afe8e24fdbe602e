import { CircleHelp, ExternalLink } from 'lucide-react';
import { EventCode, reportEvent } from '../reporting';
import { CUSTOMER_SERVICE, GUIDE_URL } from '../state';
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

export function HelpTab() {
  return (
    <div className="space-y-5">
      <h2 className="text-2xl font-bold text-slate-800">帮助中心</h2>
      <GuideButton onOpen={() => reportEvent(EventCode.OPEN_HELP)} />
      <section className="flex items-center justify-between rounded-xl border border-slate-200 bg-white p-5">
        <div>
          <p className="font-semibold text-slate-800">需要更多帮助？</p>
          <p className="text-sm text-slate-500">{`服务时间：${CUSTOMER_SERVICE.workHours}`}</p>
        </div>
        <button
          type="button"
          disabled={!CUSTOMER_SERVICE.qqLink}
          title={CUSTOMER_SERVICE.qqLink ? undefined : NOT_CONFIGURED}
          className="rounded-lg bg-green-600 px-4 py-2 text-sm text-white hover:bg-green-700 disabled:cursor-not-allowed disabled:opacity-50"
          onClick={() => {
            reportEvent(EventCode.OPEN_CUSTOMER_SERVICE);
            openAddress(CUSTOMER_SERVICE.qqLink);
          }}
        >
          联系客服
        </button>
      </section>
    </div>
  );
}
