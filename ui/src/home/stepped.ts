import { useEffect, useLayoutEffect, useState, type RefObject } from 'react';

// The banner's motion on one clock of 10 frames a second. A window without a GPU draws every
// frame in software, and each distinct moment an animation changes costs a frame: the turning,
// the pulses, the rays and the streaks each easing smoothly (some 60 changes a second, each at its
// own phase) kept a processor half busy. Here every animation holds each value for one frame of
// 100 ms (keyframes sampled from the same curves, run with `step-end`), every animation's start is
// put on the same 100 ms grid, and the page's own clock, not the engine's, sets each animation's
// time once a frame (driveAnimations): the engine composites a running transform or opacity
// animation at the display's rate even while its value holds, so stepped keyframes alone still
// drew some 60 frames a second. The eye does not tell a pulse, a fade or a ray sampled at 10 a
// second from a smooth one; the turning moves 1.7 degrees a frame. Only transform and opacity
// change, which the compositor applies without painting the elements again.

export const FRAME_MS = 100;

/** Declarations at a point 0 to 1 of an animation. */
type Frame = (t: number) => string;

const sineInOut = (t: number) => 0.5 - Math.cos(Math.PI * t) / 2;
const easeOut = (t: number) => Math.sin((Math.PI * t) / 2);
const easeIn = (t: number) => t * t;
/** A spring's small overshoot, as the showcase's entry had (cubic-bezier(0.34, 1.4, 0.64, 1)). */
const backOut = (t: number) => 1 + 2.2 * (t - 1) ** 3 + 1.2 * (t - 1) ** 2;
/** Up and back down within one period: 0 at both ends, 1 in the middle. */
const upAndDown = (t: number) => sineInOut(t < 0.5 ? 2 * t : 2 - 2 * t);

const n3 = (x: number) => Number(x.toFixed(3));

/** The keyframes of an animation of `durationMs`, one per frame, each held for its frame. */
export function steppedKeyframes(name: string, durationMs: number, frame: Frame): string {
  const frames = Math.max(1, Math.round(durationMs / FRAME_MS));
  const rules: string[] = [];
  for (let k = 0; k <= frames; k++) rules.push(`${n3((k * 100) / frames)}%{${frame(k / frames)}}`);
  return `@keyframes ${name}{${rules.join('')}}`;
}

/** Each of the banner's animations: name, length and how it looks along the way. */
export const BANNER_ANIMATIONS: ReadonlyArray<{ name: string; ms: number; frame: Frame }> = [
  // One turn in 21.6 s, clockwise (the y axis points down).
  { name: 'orbit-turn', ms: 21_600, frame: (t) => `transform:rotate(${n3(360 * t)}deg)` },
  { name: 'orbit-turn-back', ms: 21_600, frame: (t) => `transform:rotate(${n3(-360 * t)}deg)` },
  { name: 'orbit-pulse', ms: 500, frame: (t) => `transform:scale(${n3(1 + 0.3 * upAndDown(t))})` },
  {
    name: 'orbit-ring',
    ms: 1000,
    frame: (t) => `transform:scale(${n3(1 + sineInOut(t))});opacity:${n3(0.6 * (1 - sineInOut(t)))}`,
  },
  {
    name: 'showcase-glow',
    ms: 2000,
    frame: (t) =>
      `opacity:${n3(0.5 + 0.3 * upAndDown(t))};transform:translate(-50%,-50%) scale(${n3(1 + 0.15 * upAndDown(t))})`,
  },
  {
    name: 'showcase-ray',
    ms: 1500,
    frame: (t) => {
      const half = t < 0.5 ? sineInOut(2 * t) : sineInOut(2 * t - 1);
      const scale = t < 0.5 ? 0.2 + 0.8 * half : 1 + 0.2 * half;
      return `opacity:${n3(t < 0.5 ? half : 1 - half)};transform:scaleX(${n3(scale)})`;
    },
  },
  { name: 'showcase-dot', ms: 1500, frame: (t) => `transform:scale(${n3(1 + 0.4 * upAndDown(t))})` },
  {
    // From 20 px above the top down by 120 % of the window height in 3 s, fading in and out.
    name: 'falling-streak',
    ms: 3000,
    frame: (t) => {
      const opacity = t < 1 / 3 ? 1.5 * t : t < 2 / 3 ? 0.5 : 1.5 * (1 - t);
      return `transform:translateY(${n3(120 * t)}vh) rotate(45deg);opacity:${n3(opacity)}`;
    },
  },
  {
    name: 'showcase-enter',
    ms: 600,
    frame: (t) => {
      const s = backOut(t);
      return `opacity:${n3(Math.min(1, s))};transform:scale(${n3(0.5 + 0.5 * s)}) rotate(${n3(-10 + 10 * s)}deg)`;
    },
  },
  {
    name: 'showcase-leave',
    ms: 300,
    frame: (t) =>
      `opacity:${n3(1 - easeIn(t))};transform:scale(${n3(1 - 0.5 * easeIn(t))}) rotate(${n3(10 * easeIn(t))}deg)`,
  },
  {
    name: 'flash-line',
    ms: 600,
    frame: (t) =>
      `opacity:${n3(t < 0.5 ? easeOut(2 * t) : 1 - easeOut(2 * t - 1))};transform:scaleX(${n3(easeOut(t))})`,
  },
  {
    name: 'slogan-enter',
    ms: 500,
    frame: (t) => `opacity:${n3(easeOut(t))};transform:translateY(${n3(20 * (1 - easeOut(t)))}px)`,
  },
  {
    name: 'slogan-leave',
    ms: 500,
    frame: (t) => `opacity:${n3(1 - easeIn(t))};transform:translateY(${n3(-20 * easeIn(t))}px)`,
  },
];

export const BANNER_KEYFRAMES_CSS = BANNER_ANIMATIONS.map((a) => steppedKeyframes(a.name, a.ms, a.frame)).join('\n');

const STYLE_ID = 'banner-keyframes';

/** Puts the banner's keyframes into the document once. */
export function installBannerKeyframes(doc: Document = document): void {
  if (doc.getElementById(STYLE_ID)) return;
  const style = doc.createElement('style');
  style.id = STYLE_ID;
  style.textContent = BANNER_KEYFRAMES_CSS;
  doc.head.appendChild(style);
}

/** A start time moved back onto the grid of frames of the document's clock. */
export function onFrameGrid(startTime: number): number {
  return startTime - (((startTime % FRAME_MS) + FRAME_MS) % FRAME_MS);
}

interface DrivenAnimation {
  startTime: CSSNumberish | null;
  currentTime: CSSNumberish | null;
  pause(): void;
}

/** Where each animation's time began, on the grid; the animation itself is paused. */
const origins = new WeakMap<object, number>();

const timelineNow = (doc: Document): number | null => {
  const t = doc.timeline?.currentTime;
  return typeof t === 'number' ? t : null;
};

/**
 * Brings every animation below `root` to the present. A running animation is taken off the
 * engine's own clock (paused) the first time it is seen, its start moved back onto the grid of
 * frames; from then on only this sets its time, so a frame is drawn when a frame's value is due
 * and never in between. Left to run, the engine redraws an animation at the display's rate even
 * when the value it shows holds for a whole frame.
 */
export function driveAnimations(root: Element | null): void {
  if (!root || typeof root.getAnimations !== 'function') return;
  const now = timelineNow(root.ownerDocument);
  if (now === null) return;
  for (const animation of root.getAnimations({ subtree: true }) as unknown as DrivenAnimation[]) {
    let origin = origins.get(animation);
    if (origin === undefined) {
      origin = onFrameGrid(typeof animation.startTime === 'number' ? animation.startTime : now);
      origins.set(animation, origin);
      animation.pause();
    }
    animation.currentTime = now - origin;
  }
}

const driven = new Set<Element>();
let clock: ReturnType<typeof setTimeout> | undefined;

/** One clock for every driven part of the page, ticking on the grid of frames. */
function tick(): void {
  clock = undefined;
  if (driven.size === 0) return;
  if (document.visibilityState !== 'hidden') for (const root of driven) driveAnimations(root);
  const now = timelineNow(document) ?? 0;
  // Just past the next frame's start, so its values are due.
  clock = setTimeout(tick, FRAME_MS - (now - onFrameGrid(now)) + 1);
}

/**
 * Runs the animations below `root` on the page's clock of frames while it is shown: at once after
 * every change of the view (new animations start on the grid), then on every frame.
 */
export function useFrameClock(root: RefObject<Element | null>): void {
  useLayoutEffect(() => driveAnimations(root.current));
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    driven.add(element);
    if (clock === undefined) tick();
    return () => {
      driven.delete(element);
      if (driven.size === 0 && clock !== undefined) {
        clearTimeout(clock);
        clock = undefined;
      }
    };
  }, [root]);
}

/** Whether the page is shown; a hidden or minimised window draws nothing of the banner's motion. */
export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => document.visibilityState !== 'hidden');
  useEffect(() => {
    const update = () => setVisible(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', update);
    return () => document.removeEventListener('visibilitychange', update);
  }, []);
  return visible;
}
