import { describe, expect, it } from 'vitest';
import {
  buildOrbits,
  inRightQuarter,
  msToNextQuarterEdge,
  nextIndex,
  nextRotation,
  placeOf,
  pulsingMask,
  rotationAt,
} from './orbit';

describe('orbit banner geometry', () => {
  const orbits = buildOrbits(16);

  it('puts entry i on orbit i mod 3', () => {
    expect(orbits).toEqual([
      [0, 3, 6, 9, 12, 15],
      [1, 4, 7, 10, 13],
      [2, 5, 8, 11, 14],
    ]);
  });

  it.each([
    // index, rotation, angle, radius, x, y
    [0, 0, 0, 120, 120, 0],
    [1, 0, 0, 160, 160, 0],
    [2, 0, 0, 200, 200, 0],
    [3, 0, 60, 120, 60, 103.923],
    [4, 0, 72, 160, 49.443, 152.169],
    [15, 30, 330, 120, 103.923, -60],
    [0, 90, 90, 120, 0, 120],
  ])('entry %i at rotation %i', (index, rotation, angle, radius, x, y) => {
    const place = placeOf(orbits, index, rotation);
    expect(place.angle).toBeCloseTo(angle);
    expect(place.radius).toBe(radius);
    expect(place.x).toBeCloseTo(x, 2);
    expect(place.y).toBeCloseTo(y, 2);
  });

  it.each([
    [0, true],
    [44.9, true],
    [45, false],
    [315, false],
    [315.5, true],
    [-10, true],
    [400, true],
    [180, false],
  ])('angle %d in the right-hand quarter: %s', (angle, expected) => {
    expect(inRightQuarter(angle)).toBe(expected);
  });

  it('turns once in 720 steps and cycles through the 16 entries', () => {
    let rotation = 0;
    for (let i = 0; i < 719; i++) rotation = nextRotation(rotation);
    expect(rotation).toBeCloseTo(359.5);
    expect(nextRotation(rotation)).toBeCloseTo(0);
    let index = 0;
    for (let i = 0; i < 16; i++) index = nextIndex(index, 16);
    expect(index).toBe(0);
  });

  it('turns 0.5 degrees per 30 ms, once in 21.6 s', () => {
    expect(rotationAt(30)).toBeCloseTo(0.5);
    expect(rotationAt(10_800)).toBeCloseTo(180);
    expect(rotationAt(21_600 + 60)).toBeCloseTo(1);
  });

  it.each([
    // rotation, highlighted, pulsing entries
    [0, 0, [1, 2]],
    [0, 1, [0, 2]],
    [15.5, 0, [1, 2, 15]],
    [45, 0, [13, 14, 15]],
  ])('at rotation %d with entry %i highlighted the right-hand quarter pulses %j', (rotation, highlighted, entries) => {
    const mask = pulsingMask(orbits, 16, rotation, highlighted);
    expect([...Array(16).keys()].filter((i) => mask & (1 << i))).toEqual(entries);
  });

  it.each([
    // rotation, ms to the next edge: entry 15 reaches 315 degrees after 15 degrees (900 ms)
    [0, 900],
    [14, 60],
    // Just past entry 15's edge: the next one (entry 13 at 303.01 degrees), not the one just crossed.
    [15.01, 11.99 * 60],
  ])('at rotation %d the next quarter edge is %d ms away', (rotation, ms) => {
    expect(msToNextQuarterEdge(orbits, 16, rotation)).toBeCloseTo(ms, 3);
  });
});
