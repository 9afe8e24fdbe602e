import { describe, expect, it } from 'vitest';
import orbitCss from './orbit.css?raw';
import {
  BANNER_ANIMATIONS,
  BANNER_KEYFRAMES_CSS,
  driveAnimations,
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

  it("takes animations off the engine's clock and sets their time from the grid of frames", () => {
    const animation = (startTime: number | null) => ({
      startTime: startTime as number | null,
      currentTime: null as number | null,
      paused: false,
      pause() {
        this.paused = true;
        this.startTime = null;
      },
    });
    const running = animation(1234);
    const pending = animation(null);
    const doc = { timeline: { currentTime: 2071 } };
    const root = { ownerDocument: doc, getAnimations: () => [running, pending] } as unknown as Element;
    driveAnimations(root);
    // Started at 1234, so its time counts from 1200; one not yet started counts from now's frame.
    expect(running).toMatchObject({ paused: true, currentTime: 871 });
    expect(pending).toMatchObject({ paused: true, currentTime: 71 });
    // Later calls keep each animation's origin.
    doc.timeline.currentTime = 2171;
    driveAnimations(root);
    expect(running.currentTime).toBe(971);
    expect(pending.currentTime).toBe(171);
    // A view without the animation interface (an old engine, the test DOM) is left alone.
    expect(() => driveAnimations({} as Element)).not.toThrow();
  });
});
