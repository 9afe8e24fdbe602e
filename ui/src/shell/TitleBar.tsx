import type { MouseEvent } from "react";
import { invoke } from "../bridge";

const WINDOW = { label: "main" };

/** The frameless window's own title bar: drag region, double click, window buttons. */
export function TitleBar() {
  const ignore = () => {};
  const onPress = (e: MouseEvent) => {
    if (e.button === 0 && e.target === e.currentTarget) invoke("plugin:window|start_dragging").catch(ignore);
  };
  const onDoubleClick = (e: MouseEvent) => {
    if (e.target === e.currentTarget) invoke("plugin:window|internal_toggle_maximize").catch(ignore);
  };
  const toggleMaximize = async () => {
    try {
      const maximized = await invoke<boolean>("plugin:window|is_maximized", WINDOW);
      await invoke(maximized ? "plugin:window|unmaximize" : "plugin:window|maximize", WINDOW);
    } catch {
      /* the window stays as it is */
    }
  };
  return (
    <header
      className="flex h-10 shrink-0 select-none items-center justify-between rounded-t-2xl border-b border-white/10 bg-black/40 px-4 backdrop-blur"
      onMouseDown={onPress}
      onDoubleClick={onDoubleClick}
    >
      <span className="pointer-events-none text-base font-bold text-white">Vantrix本地部署工具</span>
      <div className="flex items-center gap-3">
        <button aria-label="最小化" className="h-8 w-8 rounded text-white/80 hover:bg-white/10" onClick={() => invoke("plugin:window|minimize", WINDOW).catch(ignore)}>
          –
        </button>
        <button aria-label="最大化" className="h-8 w-8 rounded text-white/80 hover:bg-white/10" onClick={toggleMaximize}>
          □
        </button>
        <button aria-label="关闭" className="h-8 w-8 rounded text-white/80 hover:bg-red-500 hover:text-white" onClick={() => invoke("plugin:window|close", WINDOW).catch(ignore)}>
          ×
        </button>
      </div>
    </header>
  );
}
