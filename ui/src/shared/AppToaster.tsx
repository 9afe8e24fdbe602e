import type { CSSProperties } from 'react';
import { Toaster } from 'sonner';

export { toast } from 'sonner';

// The page theme's popover colours: white, near-black text, a border of black at 10 %.
const popoverColours = {
  '--normal-bg': '#ffffff',
  '--normal-text': '#0a0a0a',
  '--normal-border': 'rgba(0, 0, 0, 0.1)',
} as CSSProperties;

/** Host of the toasts every view raises; they appear at the bottom centre. */
export function AppToaster() {
  return <Toaster position="bottom-center" style={popoverColours} />;
}
