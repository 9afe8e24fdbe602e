import { AnimatePresence, motion, type MotionStyle } from 'framer-motion';
import { useEffect, useMemo, useState } from 'react';
import { BANNER_CAPABILITIES, gradientCss, type BannerCapability } from './content';
import {
  buildOrbits,
  FLASH_DURATION_MS,
  HIGHLIGHT_INTERVAL_MS,
  inRightQuarter,
  nextIndex,
  nextRotation,
  ORBIT_RADII,
  placeOf,
  ROTATION_INTERVAL_MS,
} from './orbit';

/** The banner's clock: rotation every 30 ms, highlight every 3000 ms with an 800 ms flash. */
export function useOrbitClock(count: number) {
  const [rotation, setRotation] = useState(0);
  const [highlighted, setHighlighted] = useState(0);
  const [flash, setFlash] = useState<number | null>(null);

  useEffect(() => {
    const spin = setInterval(() => setRotation(nextRotation), ROTATION_INTERVAL_MS);
    let flashTimer: ReturnType<typeof setTimeout> | undefined;
    let index = 0;
    const step = setInterval(() => {
      index = nextIndex(index, count);
      setHighlighted(index);
      setFlash(index);
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => setFlash(null), FLASH_DURATION_MS);
    }, HIGHLIGHT_INTERVAL_MS);
    return () => {
      clearInterval(spin);
      clearInterval(step);
      clearTimeout(flashTimer);
    };
  }, [count]);

  return { rotation, highlighted, flash };
}

const FLASH_LENGTH = Math.hypot(250, 120);
const FLASH_ANGLE = (Math.atan2(-120, 250) * 180) / Math.PI;

/** Two lines from the dot towards the showcase, 250 px right and 120 px up, drawn out in 0.6 s. */
function FlashLines({ color }: { color: string }) {
  const line = (thickness: number, extra: MotionStyle) => (
    <motion.div
      className="pointer-events-none absolute origin-left"
      style={{
        left: 6,
        top: 6 - thickness / 2,
        width: FLASH_LENGTH,
        height: thickness,
        rotate: FLASH_ANGLE,
        background: color,
        ...extra,
      }}
      initial={{ scaleX: 0, opacity: 0 }}
      animate={{ scaleX: 1, opacity: [0, 1, 0] }}
      transition={{ duration: 0.6, ease: 'easeOut' }}
    />
  );
  return (
    <>
      {line(8, { filter: 'blur(4px)', opacity: 0.4 })}
      {line(3, {})}
    </>
  );
}

function Bubble({
  item,
  x,
  y,
  highlighted,
  pulsing,
  flashing,
}: {
  item: BannerCapability;
  x: number;
  y: number;
  highlighted: boolean;
  pulsing: boolean;
  flashing: boolean;
}) {
  return (
    <motion.div
      className="absolute"
      style={{ left: `calc(50% + ${x}px - 6px)`, top: `calc(50% + ${y}px - 6px)` }}
      animate={{ opacity: highlighted ? 0 : 1 }}
      data-testid="orbit-bubble"
    >
      {pulsing && (
        <motion.div
          className="absolute inset-0 rounded-full"
          style={{ border: `1px solid ${item.ballColor}` }}
          animate={{ scale: [1, 2], opacity: [0.6, 0] }}
          transition={{ duration: 1, repeat: Infinity }}
        />
      )}
      <motion.div
        className="h-3 w-3 rounded-full"
        style={{ background: item.ballColor, boxShadow: `0 0 10px ${item.ballColor}` }}
        animate={pulsing ? { scale: [1, 1.3, 1] } : { scale: 1 }}
        transition={pulsing ? { duration: 0.5, repeat: Infinity } : { duration: 0.2 }}
      />
      {flashing && <FlashLines color={item.ballColor} />}
    </motion.div>
  );
}

function Showcase({ item }: { item: BannerCapability }) {
  const Icon = item.icon;
  return (
    <motion.div
      className="relative flex flex-col items-center"
      initial={{ opacity: 0, scale: 0.5, rotate: -10 }}
      animate={{ opacity: 1, scale: 1, rotate: 0 }}
      exit={{ opacity: 0, scale: 0.5, rotate: 10 }}
      transition={{ type: 'spring', duration: 0.6, bounce: 0.3 }}
      data-testid="orbit-showcase"
    >
      <motion.div
        className="absolute left-1/2 top-8 h-24 w-24 -translate-x-1/2 -translate-y-1/2 rounded-full blur-2xl"
        style={{ background: item.ballColor }}
        animate={{ opacity: [0.5, 0.8, 0.5], scale: [1, 1.15, 1] }}
        transition={{ duration: 2, repeat: Infinity }}
      />
      {Array.from({ length: 12 }, (_, r) => (
        <motion.div
          key={r}
          className="absolute left-1/2 top-8 h-px w-20 origin-left"
          style={{ rotate: r * 30, background: `linear-gradient(to right, ${item.ballColor}, transparent)` }}
          animate={{ opacity: [0, 1, 0], scaleX: [0.2, 1, 1.2] }}
          transition={{ duration: 1.5, repeat: Infinity, delay: r * 0.08 }}
        />
      ))}
      <div
        className="relative flex h-16 w-16 items-center justify-center rounded-2xl shadow-lg"
        style={{ background: gradientCss(item.color) }}
      >
        <Icon size={32} className="text-white" />
        <motion.span
          className="absolute -bottom-1 -right-1 h-3 w-3 rounded-full"
          style={{ background: item.ballColor }}
          animate={{ scale: [1, 1.4, 1] }}
          transition={{ duration: 1.5, repeat: Infinity }}
        />
      </div>
      <span className="relative mt-2 whitespace-nowrap text-sm font-bold text-white">{item.text}</span>
    </motion.div>
  );
}

function FallingStreak({ delay }: { delay: number }) {
  const left = useMemo(() => `${Math.round(Math.random() * 100)}%`, []);
  const fall = typeof window === 'undefined' ? 800 : window.innerHeight * 1.2;
  return (
    <motion.div
      className="absolute h-20 w-1"
      style={{
        left,
        top: -20,
        rotate: 45,
        opacity: 0.5,
        background: 'linear-gradient(to bottom, #22d3ee, transparent)',
      }}
      initial={{ y: 0, opacity: 0 }}
      animate={{ y: fall, opacity: [0, 0.5, 0.5, 0] }}
      transition={{ duration: 3, ease: 'linear', repeat: Infinity, delay }}
    />
  );
}

/** The animated banner: capabilities circling on three orbits, one after another shown large. */
export function OrbitBanner() {
  const orbits = useMemo(() => buildOrbits(BANNER_CAPABILITIES.length), []);
  const { rotation, highlighted, flash } = useOrbitClock(BANNER_CAPABILITIES.length);
  const shown = BANNER_CAPABILITIES[highlighted];

  return (
    <div
      className="absolute inset-0 overflow-hidden"
      style={{ background: 'linear-gradient(to bottom right, #020617, #172554, #3b0764)' }}
      data-testid="orbit-banner"
      data-highlighted={highlighted}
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
      <div className="absolute left-1/2 top-1/2 h-20 w-20 -translate-x-1/2 -translate-y-1/2 rounded-full bg-cyan-400/40 blur-2xl" />
      {ORBIT_RADII.map((r) => (
        <div
          key={r}
          className="absolute left-1/2 top-1/2 rounded-full border border-cyan-400/30"
          style={{ width: r * 2, height: r * 2, marginLeft: -r, marginTop: -r }}
        />
      ))}
      <FallingStreak delay={0} />
      <FallingStreak delay={4} />
      {BANNER_CAPABILITIES.map((item, i) => {
        const place = placeOf(orbits, i, rotation);
        const isHighlighted = i === highlighted;
        return (
          <Bubble
            key={item.text}
            item={item}
            x={place.x}
            y={place.y}
            highlighted={isHighlighted}
            pulsing={!isHighlighted && inRightQuarter(place.angle)}
            flashing={flash === i}
          />
        );
      })}
      <div className="absolute right-12 top-8 z-10">
        <AnimatePresence mode="wait">
          <Showcase key={highlighted} item={shown} />
        </AnimatePresence>
      </div>
    </div>
  );
}
