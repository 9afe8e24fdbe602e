// A plain contact dialog until the customer-service work lands: the WeChat QR image, the QQ number,
// the service hours and a close button.
import { X } from 'lucide-react';
import { CUSTOMER_SERVICE } from '../state';

export function CustomerServiceDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-[200] flex items-center justify-center bg-black/40" role="dialog" aria-label="在线客服">
      <div className="relative w-80 rounded-2xl bg-white p-6 text-slate-800 shadow-2xl">
        <button type="button" aria-label="关闭" className="absolute right-3 top-3 rounded p-1 hover:bg-slate-100" onClick={onClose}>
          <X size={16} />
        </button>
        <h3 className="mb-4 text-center text-lg font-bold">在线客服</h3>
        <img src={CUSTOMER_SERVICE.wechatQrImage} alt="企业微信客服" className="mx-auto h-40 w-40 object-contain" draggable={false} />
        {CUSTOMER_SERVICE.qq && <p className="mt-3 text-center text-sm">QQ: {CUSTOMER_SERVICE.qq}</p>}
        <p className="mt-3 text-center text-xs text-slate-500">{CUSTOMER_SERVICE.workHours}</p>
        <p className="mt-1 text-center text-xs text-slate-500">{CUSTOMER_SERVICE.note}</p>
      </div>
    </div>
  );
}
