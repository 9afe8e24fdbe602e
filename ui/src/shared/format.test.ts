import { describe, expect, it } from 'vitest';
import { formatCpu, formatResourceSize, formatUptime, usagePercent } from './format';

describe('formatUptime', () => {
  it.each([
    [0, '0秒'],
    [59, '59秒'],
    [60, '1分钟'],
    [3599, '59分钟'],
    [3600, '1小时0分钟'],
    [3661, '1小时1分钟'],
    [86400, '1天0小时'],
    [90061, '1天1小时'],
  ])('%i seconds read %s', (s, text) => {
    expect(formatUptime(s)).toBe(text);
  });
});

describe('formatResourceSize', () => {
  it.each([
    [0, '0 B'],
    [1000, '1000 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1234567, '1.18 MB'],
    [16 * 1024 ** 3, '16 GB'],
    [2.5 * 1024 ** 4, '2.5 TB'],
    // Beyond the last unit the value stays in TB instead of an undefined unit.
    [3 * 1024 ** 5, '3072 TB'],
    [Number.MAX_SAFE_INTEGER, '8192 TB'],
    // Below one byte, or not a size at all.
    [0.5, '0.5 B'],
    [-1, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
  ])('%d bytes read %s', (n, text) => {
    expect(formatResourceSize(n)).toBe(text);
    expect(formatResourceSize(n)).not.toContain('undefined');
  });
});

describe('processor load and bars', () => {
  it('shows one decimal and guards the bar against empty totals', () => {
    expect(formatCpu(12.34)).toBe('12.3%');
    expect(formatCpu(0)).toBe('0.0%');
    expect(usagePercent(512, 1024)).toBe(50);
    expect(usagePercent(0, 0)).toBe(0);
    expect(usagePercent(10, 0)).toBe(0);
    expect(usagePercent(2048, 1024)).toBe(100);
  });
});
