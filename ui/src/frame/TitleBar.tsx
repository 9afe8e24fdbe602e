import { Headphones, Menu, Minus, Square, X } from 'lucide-react';
import type { MouseEvent, Ref } from 'react';
import { internalToggleMaximize, minimizeWindow, startDragging, toggleMaximizeWindow } from '../shellops';
import { AppLogo } from './AppLogo';

const ignore = () => {};

/**
 * The window's drag region: a left-button press on the bar itself moves the window, a double
 * click toggles maximised and normal size. The left group lets the pointer through to the bar;
 * the right group's buttons and the gaps between them do not drag.
 */
function onBarMouseDown(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0 || event.target !== event.currentTarget) return;
  if (event.detail === 2) internalToggleMaximize().catch(ignore);
  else startDragging().catch(ignore);
}

const iconButton = 'rounded-md p-1.5 transition-colors hover:bg-white/10';
const windowButton =
  'flex h-8 w-8 items-center justify-center rounded-md text-white/80 transition-colors hover:bg-white/10';

export interface TitleBarProps {
  menuButtonRef: Ref<HTMLButtonElement>;
  onContact: () => void;
  onToggleMenu: () => void;
  onClose: () => void;
}

export function TitleBar({ menuButtonRef, onContact, onToggleMenu, onClose }: TitleBarProps) {
  return (
    <header
      data-testid="title-bar"
      onMouseDown={onBarMouseDown}
      className="relative z-[120] flex h-10 shrink-0 select-none items-center justify-between rounded-t-2xl border-b border-white/10 bg-black/40 px-4 backdrop-blur-[8px]"
    >
      <div className="pointer-events-none flex items-center gap-3">
        <AppLogo size={32} />
        <span className="text-base font-bold text-white">Vantrix本地部署工具</span>
      </div>
      <div className="flex items-center gap-3">
        <button type="button" aria-label="在线客服" className={iconButton} onClick={onContact}>
          <Headphones size={20} className="text-blue-400" />
        </button>
        <button type="button" aria-label="菜单" ref={menuButtonRef} className={iconButton} onClick={onToggleMenu}>
          <Menu size={20} className="text-white/80" />
        </button>
        <button
          type="button"
          aria-label="最小化"
          className={windowButton}
          onClick={() => minimizeWindow().catch(ignore)}
        >
          <Minus size={16} />
        </button>
        <button
          type="button"
          aria-label="最大化"
          className={windowButton}
          onClick={() => toggleMaximizeWindow().catch(ignore)}
        >
          <Square size={14} />
        </button>
        <button
          type="button"
          aria-label="关闭"
          className={`${windowButton} hover:bg-red-500 hover:text-white`}
          onClick={onClose}
        >
          <X size={16} />
        </button>
      </div>
    </header>
  );
}
