// The banner's motion as plain numbers: three orbits, the bubbles' places and the timers' steps.
export const SLOGAN_INTERVAL_MS = 3500;
/** How long a slogan takes to slide out, and the next to slide in. */
export const SLOGAN_SLIDE_MS = 500;
/** How long the showcase takes to leave before the next capability enters. */
export const SHOWCASE_LEAVE_MS = 300;
export const ROTATION_INTERVAL_MS = 30;
export const ROTATION_STEP_DEG = 0.5;
export const HIGHLIGHT_INTERVAL_MS = 3000;
export const FLASH_DURATION_MS = 800;
export const ORBIT_RADII = [120, 160, 200] as const;
/** One turn: 360 / 0.5 degrees, a step every 30 ms (21.6 s). */
export const ROTATION_PERIOD_MS = (360 / ROTATION_STEP_DEG) * ROTATION_INTERVAL_MS;

/** Entry i goes to orbit i mod 3; each orbit lists its entries in index order. */
export function buildOrbits(count: number): number[][] {
  const orbits: number[][] = ORBIT_RADII.map(() => []);
  for (let i = 0; i < count; i++) orbits[i % ORBIT_RADII.length].push(i);
  return orbits;
}

export interface OrbitPlace {
  /** Degrees, not reduced. */
  angle: number;
  radius: number;
  /** Pixels from the banner's centre; y points down, so the bubbles turn clockwise. */
  x: number;
  y: number;
}

export function placeOf(orbits: number[][], index: number, rotation: number): OrbitPlace {
  const orbit = index % ORBIT_RADII.length;
  const members = orbits[orbit];
  const k = members.indexOf(index);
  const angle = rotation + (k * 360) / members.length;
  const radius = ORBIT_RADII[orbit];
  const rad = (angle * Math.PI) / 180;
  return { angle, radius, x: Math.cos(rad) * radius, y: Math.sin(rad) * radius };
}

/** Whether an angle, brought into 0-360, lies in the right-hand quarter (above 315 or below 45). */
export function inRightQuarter(angle: number): boolean {
  const a = ((angle % 360) + 360) % 360;
  return a > 315 || a < 45;
}

export const nextRotation = (rotation: number) => (rotation + ROTATION_STEP_DEG) % 360;
export const nextIndex = (index: number, count: number) => (index + 1) % count;

/** The rotation reached after `elapsedMs` of turning, in degrees 0-360. */
export function rotationAt(elapsedMs: number): number {
  return ((((elapsedMs / ROTATION_PERIOD_MS) * 360) % 360) + 360) % 360;
}

/** Which entries pulse at `rotation`, as a bit mask (bit i: entry i), the highlighted one never. */
export function pulsingMask(orbits: number[][], count: number, rotation: number, highlighted: number): number {
  let mask = 0;
  for (let i = 0; i < count; i++) {
    if (i !== highlighted && inRightQuarter(placeOf(orbits, i, rotation).angle)) mask |= 1 << i;
  }
  return mask;
}

const QUARTER_EDGES = [45, 315, 405] as const;

/**
 * Milliseconds from `rotation` until the next entry crosses an edge of the right-hand quarter
 * (45 or 315 degrees), so the pulsing set is brought up to date only when it changes.
 */
export function msToNextQuarterEdge(orbits: number[][], count: number, rotation: number): number {
  let degrees = 360;
  for (let i = 0; i < count; i++) {
    const a = ((placeOf(orbits, i, rotation).angle % 360) + 360) % 360;
    const edge = QUARTER_EDGES.find((e) => e > a) ?? 405;
    degrees = Math.min(degrees, edge - a);
  }
  return (degrees / 360) * ROTATION_PERIOD_MS;
}
