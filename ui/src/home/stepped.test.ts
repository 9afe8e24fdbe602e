import { describe, expect, it } from 'vitest';
import orbitCss from './orbit.css?raw';
import {
  alignAnimations,
  BANNER_ANIMATIONS,
  BANNER_KEYFRAMES_CSS,
  FRAME_MS,
  onFrameGrid,
  steppedKeyframes,
} from './stepped';

/** Each `animation:` of the banner's style sheet: keyframes name, length in ms, timing. */
function sheetAnimations(): Array<{ name: string; ms: number; timing: string }> {
  return [...orbitCss.matchAll(/animation:\s*([\w-]+)\s+([\d.]+)s\s+([\w-]+(?:\([^)]*\))?)/g)].map((m) => ({
    name: m[1],
    ms: Math.round(Number(m[2]) * 1000),
    timing: m[3],
  }));
}

describe('the banner on one clock', () => {
  it('runs every animation of the sheet from stepped keyframes of the same length, held frame by frame', () => {
    const used = sheetAnimations();
    expect(used.length).toBe(BANNER_ANIMATIONS.length);
    for (const { name, ms, timing } of used) {
      const built = BANNER_ANIMATIONS.find((a) => a.name === name);
      expect(built, name).toBeDefined();
      expect(ms, name).toBe(built!.ms);
      expect(ms % FRAME_MS, name).toBe(0);
      expect(timing, name).toBe('step-end');
    }
    // The sheet defines no keyframes of its own that would replace the built ones.
    expect(orbitCss).not.toContain('@keyframes');
  });

  it('changes only transform and opacity, which the compositor applies without painting', () => {
    const declarations = [...BANNER_KEYFRAMES_CSS.matchAll(/\{([^{}]*)\}/g)].flatMap((m) =>
      m[1].split(';').filter((d) => d.trim() !== ''),
    );
    expect(declarations.length).toBeGreaterThan(0);
    const properties = new Set(declarations.map((d) => d.split(':')[0].trim()));
    expect([...properties].sort()).toEqual(['opacity', 'transform']);
  });

  it('has one keyframe per frame, from the first value to the last', () => {
    const css = steppedKeyframes('x', 500, (t) => `opacity:${t}`);
    expect(css).toBe(
      '@keyframes x{0%{opacity:0}20%{opacity:0.2}40%{opacity:0.4}60%{opacity:0.6}80%{opacity:0.8}100%{opacity:1}}',
    );
    // One turn: 216 frames of 100 ms, ending at the full turn.
    const turn = BANNER_KEYFRAMES_CSS.split('\n').find((k) => k.startsWith('@keyframes orbit-turn{'))!;
    expect(turn.match(/%\{/g)).toHaveLength(217);
    expect(turn).toContain('100%{transform:rotate(360deg)}');
  });

  it.each([
    [0, 0],
    [99.9, 0],
    [100, 100],
    [1234.5, 1200],
    [-30, -100],
  ])('puts a start of %d ms on the grid at %d ms', (start, aligned) => {
    expect(onFrameGrid(start)).toBeCloseTo(aligned, 6);
  });

  it('moves running animations onto the grid at once and pending ones once they start', async () => {
    let started!: () => void;
    const running = { startTime: 1234 as number | null, ready: Promise.resolve() };
    const onGrid = { startTime: 1200 as number | null, ready: Promise.resolve() };
    const pending = { startTime: null as number | null, ready: new Promise<void>((r) => (started = r)) };
    const root = { getAnimations: () => [running, onGrid, pending] } as unknown as Element;
    alignAnimations(root);
    expect(running.startTime).toBe(1200);
    expect(onGrid.startTime).toBe(1200);
    pending.startTime = 2071;
    started();
    await pending.ready;
    await Promise.resolve();
    expect(pending.startTime).toBe(2000);
    // A view without the animation interface (an old engine, the test DOM) is left alone.
    expect(() => alignAnimations({} as Element)).not.toThrow();
  });
});
