// The contact dialog: WeChat and QQ customer service and the service hours. Drawn straight into
// the document body above everything, so the frame's title bar (its drag region) never sees a
// press or click that was meant for the dialog.
import { Check, Clock, Copy, ExternalLink, Headphones, X } from 'lucide-react';
import { useState, type SyntheticEvent } from 'react';
import { createPortal } from 'react-dom';
import { CUSTOMER_SERVICE } from '../state';
import { NOT_CONFIGURED, openAddress } from './links';
import { errorToast, successToast } from './toasts';

export const COPIED_MS = 2000;

const stop = (e: SyntheticEvent) => e.stopPropagation();
const layerGuards = { onPointerDown: stop, onMouseDown: stop, onClick: stop };

/**
 * Copies through a temporary, invisible text area and the document's copy command; throws when
 * the copy cannot be done (a refused command counts as a failure, not as a copy).
 */
export function copyText(text: string): void {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.select();
    if (!document.execCommand('copy')) throw new Error('copy command refused');
  } finally {
    area.remove();
  }
}

export function CustomerServiceDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [copied, setCopied] = useState(false);
  if (!open) return null;

  const copyNumber = (e: SyntheticEvent) => {
    e.stopPropagation();
    if (!CUSTOMER_SERVICE.qq) return;
    try {
      copyText(CUSTOMER_SERVICE.qq);
      setCopied(true);
      successToast('QQ号已复制到剪贴板');
      setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      errorToast('复制失败，请手动复制');
    }
  };

  return createPortal(
    <div
      className="fixed inset-0 z-[99999] flex items-center justify-center"
      {...layerGuards}
      data-testid="customer-service-layer"
    >
      <div
        className="absolute inset-0 bg-black/40 backdrop-blur-sm"
        data-testid="customer-service-backdrop"
        onClick={(e) => {
          e.stopPropagation();
          onClose();
        }}
      />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="customer-service-title"
        className="relative w-[440px] overflow-hidden rounded-2xl bg-white text-slate-800 shadow-2xl"
      >
        <div className="flex items-center justify-between bg-gradient-to-r from-green-500 to-emerald-500 px-5 py-4 text-white">
          <div className="flex items-center gap-2">
            <Headphones size={20} />
            <h3 id="customer-service-title" className="text-lg font-bold">
              联系客服
            </h3>
          </div>
          <button
            type="button"
            aria-label="关闭"
            className="rounded p-1 hover:bg-white/20"
            onClick={(e) => {
              e.stopPropagation();
              e.preventDefault();
              onClose();
            }}
          >
            <X size={18} />
          </button>
        </div>
        <div className="space-y-4 p-5">
          <section className="rounded-xl border border-green-200 bg-green-50 p-4">
            <div className="flex items-center gap-2">
              <span className="font-semibold">微信客服</span>
              <span className="rounded bg-green-500 px-1.5 py-0.5 text-[10px] text-white">推荐</span>
            </div>
            <div className="mt-3 flex items-center gap-4">
              <img
                src={CUSTOMER_SERVICE.wechatQrImage}
                alt="微信客服二维码"
                className="h-28 w-28 rounded-lg border border-green-200 bg-white object-contain"
                draggable={false}
              />
              <div className="space-y-2 text-sm">
                <p>打开微信</p>
                <p>扫一扫添加客服</p>
                <button
                  type="button"
                  disabled={!CUSTOMER_SERVICE.wechatLink}
                  title={CUSTOMER_SERVICE.wechatLink ? undefined : NOT_CONFIGURED}
                  className="flex items-center gap-1 rounded-lg bg-green-600 px-3 py-1.5 text-white hover:bg-green-700 disabled:cursor-not-allowed disabled:opacity-50"
                  onClick={(e) => {
                    e.stopPropagation();
                    openAddress(CUSTOMER_SERVICE.wechatLink);
                  }}
                >
                  点击发起对话
                  <ExternalLink size={12} />
                </button>
                <p className="text-xs text-slate-500">需已安装微信客户端</p>
              </div>
            </div>
          </section>
          {CUSTOMER_SERVICE.qq && (
            <section className="rounded-xl border border-blue-200 bg-blue-50 p-4">
              <p className="font-semibold">QQ客服</p>
              <div className="mt-2 flex items-center justify-between">
                <div>
                  <p className="text-xs text-slate-500">QQ客服号</p>
                  <p className="text-xl font-bold tracking-widest text-blue-700" data-testid="qq-number">
                    {CUSTOMER_SERVICE.qq}
                  </p>
                </div>
                <div className="flex gap-2">
                  <button
                    type="button"
                    className="flex items-center gap-1 rounded-lg border border-blue-300 bg-white px-3 py-1.5 text-sm text-blue-700"
                    onClick={copyNumber}
                  >
                    {copied ? <Check size={14} /> : <Copy size={14} />}
                    {copied ? '已复制' : '复制'}
                  </button>
                  <button
                    type="button"
                    disabled={!CUSTOMER_SERVICE.qqLink}
                    title={CUSTOMER_SERVICE.qqLink ? undefined : NOT_CONFIGURED}
                    className="flex items-center gap-1 rounded-lg bg-blue-600 px-3 py-1.5 text-sm text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
                    onClick={(e) => {
                      e.stopPropagation();
                      openAddress(CUSTOMER_SERVICE.qqLink);
                    }}
                  >
                    在线联系
                    <ExternalLink size={12} />
                  </button>
                </div>
              </div>
            </section>
          )}
          <section className="rounded-xl bg-slate-50 p-4">
            <div className="flex items-center gap-2 font-semibold">
              <Clock size={16} />
              服务时间
            </div>
            <p className="mt-1 text-sm">{CUSTOMER_SERVICE.workHours}</p>
            <p className="mt-1 text-xs text-slate-400">{CUSTOMER_SERVICE.note}</p>
          </section>
        </div>
      </div>
    </div>,
    document.body,
  );
}
