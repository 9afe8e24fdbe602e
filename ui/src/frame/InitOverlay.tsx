import { Loader2 } from 'lucide-react';
import { useAppStore } from '../state';

/** Covers the whole window, title bar included, while the start state is "INIT". */
export function InitOverlay() {
  const initializing = useAppStore((s) => s.appStateMachine === 'INIT');
  if (!initializing) return null;
  return (
    <div className="fixed inset-0 z-[300] flex items-center justify-center bg-black/30" data-testid="init-overlay">
      <div className="flex items-center gap-4 rounded-[14px] bg-white px-8 py-6 shadow-2xl">
        <Loader2 size={24} className="animate-spin text-blue-500" />
        <span className="text-sm text-slate-700">正在初始化设备信息...</span>
      </div>
    </div>
  );
}
