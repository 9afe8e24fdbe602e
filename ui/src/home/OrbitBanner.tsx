import { useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { BANNER_CAPABILITIES, gradientCss, type BannerCapability } from './content';
import {
  buildOrbits,
  FLASH_DURATION_MS,
  HIGHLIGHT_INTERVAL_MS,
  msToNextQuarterEdge,
  nextIndex,
  ORBIT_RADII,
  placeOf,
  pulsingMask,
  rotationAt,
  SHOWCASE_LEAVE_MS,
} from './orbit';
import './orbit.css';
import { installBannerKeyframes, useFrameClock, usePageVisible } from './stepped';

// Every motion here is a CSS animation: the turning, the pulses, the showcase's entry and exit,
// the flash lines (orbit.css). The page's clock only sets their time once a frame (stepped.ts),
// changes the highlight every 3 s and which bubbles pulse, at the moments a bubble enters or
// leaves the right-hand quarter. Animating from script (a state change every 30 ms and a motion
// library's per-frame animations) kept the web process's memory growing for as long as the home
// page stayed open. Every animation changes on one clock of 10 frames a second, and none runs
// while the window is hidden.

/**
 * A soft glow as a radial gradient. A blur filter or a blurred shadow looks the same but is
 * blurred anew on every frame that moves something above or below it.
 */
const softGlow = (color: string) => `radial-gradient(circle closest-side, ${color}, transparent)`;

/** Past the edge of the quarter, so the check lands on the new side. */
const EDGE_MARGIN_MS = 1;

/**
 * The banner's clock: when the turning began, the highlight every 3000 ms with an 800 ms flash,
 * and `leaving` for the last 300 ms before each step, while the showcase leaves.
 */
export function useOrbitClock(count: number) {
  const [startedAt] = useState(() => Date.now());
  const [highlighted, setHighlighted] = useState(0);
  const [flash, setFlash] = useState<number | null>(null);
  const [leaving, setLeaving] = useState(false);

  useEffect(() => {
    let flashTimer: ReturnType<typeof setTimeout> | undefined;
    let leaveTimer: ReturnType<typeof setTimeout> | undefined;
    const scheduleLeave = () => {
      leaveTimer = setTimeout(() => setLeaving(true), HIGHLIGHT_INTERVAL_MS - SHOWCASE_LEAVE_MS);
    };
    scheduleLeave();
    let index = 0;
    const step = setInterval(() => {
      // A hidden window shows nothing; the highlight moves on once it shows again.
      if (document.visibilityState === 'hidden') return;
      index = nextIndex(index, count);
      setHighlighted(index);
      setFlash(index);
      setLeaving(false);
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => setFlash(null), FLASH_DURATION_MS);
      clearTimeout(leaveTimer);
      scheduleLeave();
    }, HIGHLIGHT_INTERVAL_MS);
    return () => {
      clearInterval(step);
      clearTimeout(flashTimer);
      clearTimeout(leaveTimer);
    };
  }, [count]);

  return { startedAt, highlighted, flash, leaving };
}

/** The rotation now, and a redraw whenever a bubble crosses an edge of the right-hand quarter. */
function useQuarterCrossings(orbits: number[][], count: number, startedAt: number) {
  const [rotation, setRotation] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const schedule = () => {
      const now = rotationAt(Date.now() - startedAt);
      setRotation(now);
      timer = setTimeout(schedule, msToNextQuarterEdge(orbits, count, now) + EDGE_MARGIN_MS);
    };
    schedule();
    return () => clearTimeout(timer);
  }, [orbits, count, startedAt]);
  return rotation;
}

/**
 * A turning layer already `Date.now() - startedAt` into its cycle, so layers started later turn
 * in step. The offset is taken once, when the layer appears: changing it later would make the
 * running animation jump.
 */
function Turning({ startedAt, className, children }: { startedAt: number; className: string; children: ReactNode }) {
  const [style] = useState<CSSProperties>(() => ({ animationDelay: `${startedAt - Date.now()}ms` }));
  return (
    <div className={className} style={style}>
      {children}
    </div>
  );
}

const FLASH_LENGTH = Math.hypot(250, 120);
const FLASH_ANGLE = (Math.atan2(-120, 250) * 180) / Math.PI;

/** Two lines from the dot towards the showcase, 250 px right and 120 px up, drawn out in 0.6 s. */
function FlashLines({ color }: { color: string }) {
  const line = (thickness: number, extra: CSSProperties) => (
    <div
      className="pointer-events-none absolute"
      style={{ left: 0, top: -thickness / 2, transform: `rotate(${FLASH_ANGLE}deg)`, transformOrigin: 'left' }}
    >
      <div className="flash-line" style={{ width: FLASH_LENGTH, height: thickness, background: color, ...extra }} />
    </div>
  );
  return (
    <>
      {line(8, { background: `linear-gradient(to bottom, transparent, ${color}, transparent)`, opacity: 0.4 })}
      {line(3, {})}
    </>
  );
}

function Bubble({
  item,
  baseAngle,
  radius,
  startedAt,
  highlighted,
  pulsing,
  flashing,
}: {
  item: BannerCapability;
  baseAngle: number;
  radius: number;
  startedAt: number;
  highlighted: boolean;
  pulsing: boolean;
  flashing: boolean;
}) {
  return (
    <div
      className="absolute -left-1.5 -top-1.5 h-3 w-3"
      style={{ transform: `rotate(${baseAngle}deg) translateX(${radius}px)` }}
      data-testid="orbit-bubble"
      data-pulsing={pulsing}
    >
      <div className="orbit-fade absolute inset-0" style={{ opacity: highlighted ? 0 : 1 }}>
        {pulsing && (
          <div className="orbit-ring absolute inset-0 rounded-full" style={{ border: `1px solid ${item.ballColor}` }} />
        )}
        <div className={`h-3 w-3 ${pulsing ? 'orbit-pulse' : ''}`}>
          <div className="absolute -inset-2.5 rounded-full" style={{ background: softGlow(item.ballColor) }} />
          <div className="relative h-3 w-3 rounded-full" style={{ background: item.ballColor }} />
        </div>
        {flashing && (
          // Undoes the bubble's own angle and the layer's turn, so the lines point at the showcase.
          <div className="absolute left-1.5 top-1.5" style={{ transform: `rotate(${-baseAngle}deg)` }}>
            <Turning startedAt={startedAt} className="orbit-turn-back">
              <FlashLines color={item.ballColor} />
            </Turning>
          </div>
        )}
      </div>
    </div>
  );
}

function Showcase({ item, leaving }: { item: BannerCapability; leaving: boolean }) {
  const Icon = item.icon;
  return (
    <div
      className={`relative flex flex-col items-center ${leaving ? 'showcase-leave' : 'showcase-enter'}`}
      data-testid="orbit-showcase"
    >
      <div
        className="showcase-glow absolute left-1/2 top-8 h-40 w-40 rounded-full"
        style={{ background: softGlow(item.ballColor) }}
      />
      {Array.from({ length: 12 }, (_, r) => (
        <div
          key={r}
          className="absolute left-1/2 top-8 h-px w-20 origin-left"
          style={{ transform: `rotate(${r * 30}deg)` }}
        >
          <div
            className="showcase-ray h-px w-20 origin-left"
            style={{
              background: `linear-gradient(to right, ${item.ballColor}, transparent)`,
              animationDelay: `${r * 0.08}s`,
            }}
          />
        </div>
      ))}
      <div
        className="relative flex h-16 w-16 items-center justify-center rounded-2xl shadow-lg"
        style={{ background: gradientCss(item.color) }}
      >
        <Icon size={32} className="text-white" />
        <span
          className="showcase-dot absolute -bottom-1 -right-1 h-3 w-3 rounded-full"
          style={{ background: item.ballColor }}
        />
      </div>
      <span className="relative mt-2 whitespace-nowrap text-sm font-bold text-white">{item.text}</span>
    </div>
  );
}

/** A streak falling by 120 % of the window height in 3 s, over and over, from `delay` seconds on. */
function FallingStreak({ delay }: { delay: number }) {
  const left = useMemo(() => `${Math.round(Math.random() * 100)}%`, []);
  return (
    <div
      className="falling-streak absolute h-20 w-1"
      style={{
        left,
        top: -20,
        background: 'linear-gradient(to bottom, #22d3ee, transparent)',
        animationDelay: `${delay}s`,
      }}
    />
  );
}

installBannerKeyframes();

/** The animated banner: capabilities circling on three orbits, one after another shown large. */
export function OrbitBanner() {
  const count = BANNER_CAPABILITIES.length;
  const orbits = useMemo(() => buildOrbits(count), [count]);
  const { startedAt, highlighted, flash, leaving } = useOrbitClock(count);
  const rotation = useQuarterCrossings(orbits, count, startedAt);
  const pulsing = pulsingMask(orbits, count, rotation, highlighted);
  const visible = usePageVisible();
  const root = useRef<HTMLDivElement>(null);
  // Every animation below runs on the page's clock of frames.
  useFrameClock(root);

  return (
    <div
      ref={root}
      className="absolute inset-0 overflow-hidden"
      style={{ background: 'linear-gradient(to bottom right, #020617, #172554, #3b0764)', contain: 'strict' }}
      data-testid="orbit-banner"
      data-highlighted={highlighted}
      data-moving={visible}
    >
      <div
        className="absolute inset-0"
        style={{
          opacity: 0.1,
          backgroundImage:
            'linear-gradient(to right, #22d3ee 1px, transparent 1px), linear-gradient(to bottom, #22d3ee 1px, transparent 1px)',
          backgroundSize: '40px 40px',
        }}
      />
      <div
        className="absolute left-1/2 top-1/2 h-36 w-36 -translate-x-1/2 -translate-y-1/2 rounded-full"
        style={{ background: softGlow('rgba(34, 211, 238, 0.4)') }}
      />
      {ORBIT_RADII.map((r) => (
        <div
          key={r}
          className="absolute left-1/2 top-1/2 rounded-full border border-cyan-400/30"
          style={{ width: r * 2, height: r * 2, marginLeft: -r, marginTop: -r }}
        />
      ))}
      {visible && (
        <Moving
          startedAt={startedAt}
          orbits={orbits}
          highlighted={highlighted}
          flash={flash}
          leaving={leaving}
          pulsing={pulsing}
        />
      )}
    </div>
  );
}

/** What moves: drawn only while the window is shown, so a hidden window runs no animation. */
function Moving({
  startedAt,
  orbits,
  highlighted,
  flash,
  leaving,
  pulsing,
}: {
  startedAt: number;
  orbits: number[][];
  highlighted: number;
  flash: number | null;
  leaving: boolean;
  pulsing: number;
}) {
  const shown = BANNER_CAPABILITIES[highlighted];
  return (
    <>
      <FallingStreak delay={0} />
      <FallingStreak delay={4} />
      {/* The turning layer: its origin is the banner's centre. */}
      <Turning startedAt={startedAt} className="orbit-turn absolute left-1/2 top-1/2 h-0 w-0">
        {BANNER_CAPABILITIES.map((item, i) => {
          const place = placeOf(orbits, i, 0);
          return (
            <Bubble
              key={item.text}
              item={item}
              baseAngle={place.angle}
              radius={place.radius}
              startedAt={startedAt}
              highlighted={i === highlighted}
              pulsing={(pulsing & (1 << i)) !== 0}
              flashing={flash === i}
            />
          );
        })}
      </Turning>
      <div className="absolute right-12 top-8 z-10">
        {/* A new key for each capability, so it enters anew. */}
        <Showcase key={highlighted} item={shown} leaving={leaving} />
      </div>
    </>
  );
}
