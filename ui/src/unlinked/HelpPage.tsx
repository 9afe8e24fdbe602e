import { Globe, Headphones } from 'lucide-react';
import { useState } from 'react';
import { CustomerServiceDialog } from '../shared/CustomerServiceDialog';
import { GuideButton } from '../shared/GuideButton';
import { openAddress } from '../shared/links';
import { CUSTOMER_SERVICE, WEBSITE_URL } from '../state';
import { UnlinkedFrame } from './UnlinkedFrame';

/** The host of an address, empty when it is not one. */
export function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return '';
  }
}

/** "#/help": the guide, the contact dialog and the website. */
export function HelpPage() {
  const [contactOpen, setContactOpen] = useState(false);
  return (
    <UnlinkedFrame view="help" title="帮助中心">
      <GuideButton />
      <div className="mt-4 grid grid-cols-2 gap-4">
        <button
          type="button"
          className="rounded-xl border border-slate-200 p-4 text-left hover:shadow"
          onClick={() => setContactOpen(true)}
        >
          <Headphones size={22} className="text-green-600" />
          <p className="mt-2 font-semibold">在线客服</p>
          <p className="text-xs text-slate-500">{CUSTOMER_SERVICE.workHours}</p>
        </button>
        <button
          type="button"
          disabled={!WEBSITE_URL}
          className="rounded-xl border border-slate-200 p-4 text-left hover:shadow disabled:cursor-not-allowed disabled:opacity-50"
          onClick={() => openAddress(WEBSITE_URL)}
        >
          <Globe size={22} className="text-cyan-600" />
          <p className="mt-2 font-semibold">官方网站</p>
          <p className="text-xs text-slate-500">{WEBSITE_URL ? `访问 ${hostOf(WEBSITE_URL)}` : '未配置'}</p>
        </button>
      </div>
      <div className="mt-4 flex items-center justify-between rounded-xl bg-slate-50 p-4">
        <div>
          <p className="font-semibold">需要更多帮助？</p>
          <p className="text-sm text-slate-500">联系技术客服获取一对一支持</p>
        </div>
        <button
          type="button"
          className="rounded-lg bg-green-600 px-4 py-2 text-sm text-white"
          onClick={() => setContactOpen(true)}
        >
          联系客服
        </button>
      </div>
      <CustomerServiceDialog open={contactOpen} onClose={() => setContactOpen(false)} />
    </UnlinkedFrame>
  );
}
