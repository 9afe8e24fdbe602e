import { EventCode, reportEvent } from '../reporting';
import { GuideButton } from '../shared/GuideButton';
import { NOT_CONFIGURED, openAddress } from '../shared/links';
import { CUSTOMER_SERVICE } from '../state';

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
