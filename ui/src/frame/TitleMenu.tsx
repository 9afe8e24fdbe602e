import { BookOpen, Globe, Headphones, LogOut, RefreshCw, type LucideIcon } from 'lucide-react';
import { useEffect, useRef, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { GUIDE_URL, WEBSITE_URL } from '../state';

export interface MenuPosition {
  /** Distance of the menu's top edge from the window's top, in pixels. */
  top: number;
  /** Distance of the menu's right edge from the window's right edge, in pixels. */
  right: number;
}

/** 8 pixels below the menu button, right edges aligned. */
export function menuPositionFor(button: DOMRect, windowInnerWidth: number): MenuPosition {
  return { top: button.bottom + 8, right: windowInnerWidth - button.right };
}

export interface TitleMenuActions {
  onContact: () => void;
  onGuide: () => void;
  onWebsite: () => void;
  onRedeploy: () => void;
  onExit: () => void;
}

interface TitleMenuProps extends TitleMenuActions {
  open: boolean;
  position: MenuPosition;
  menuButtonRef: RefObject<HTMLButtonElement | null>;
  onDismiss: () => void;
}

function Entry({
  icon: Icon,
  iconClass,
  textClass = 'text-white',
  label,
  onSelect,
  disabled = false,
}: {
  icon: LucideIcon;
  iconClass: string;
  textClass?: string;
  label: string;
  onSelect: () => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      aria-disabled={disabled}
      title={disabled ? '未配置' : undefined}
      className={`flex w-full items-center gap-3 px-4 py-2.5 text-left text-sm transition-colors hover:bg-white/10 disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent ${textClass}`}
      onClick={onSelect}
    >
      <Icon size={16} className={iconClass} />
      <span>{label}</span>
    </button>
  );
}

/**
 * The title-bar menu, drawn at the top of the document so the card's clipping cannot cut it.
 * A press outside both the menu and its button dismisses it; no key does.
 */
export function TitleMenu({ open, position, menuButtonRef, onDismiss, ...actions }: TitleMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (target && (menuRef.current?.contains(target) || menuButtonRef.current?.contains(target))) return;
      onDismiss();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open, onDismiss, menuButtonRef]);

  if (!open) return null;
  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      className="fixed z-[9999] w-48 select-none rounded-[10px] border border-white/10 bg-slate-900/95 py-1 shadow-2xl backdrop-blur-[12px]"
      style={{ top: position.top, right: position.right }}
    >
      <Entry icon={Headphones} iconClass="text-blue-400" label="在线客服" onSelect={actions.onContact} />
      <Entry
        icon={BookOpen}
        iconClass="text-green-400"
        label="使用教程"
        onSelect={actions.onGuide}
        disabled={!GUIDE_URL}
      />
      <Entry
        icon={Globe}
        iconClass="text-cyan-400"
        label="官方网站"
        onSelect={actions.onWebsite}
        disabled={!WEBSITE_URL}
      />
      <div role="separator" className="my-1 h-px bg-white/10" />
      <Entry
        icon={RefreshCw}
        iconClass="text-blue-400"
        textClass="text-blue-400"
        label="重新部署"
        onSelect={actions.onRedeploy}
      />
      <Entry icon={LogOut} iconClass="text-red-400" textClass="text-red-400" label="退出" onSelect={actions.onExit} />
    </div>,
    document.body,
  );
}
