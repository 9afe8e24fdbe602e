import { describe, expect, it } from 'vitest';
import { shellSettings } from './settings';

describe('shell settings', () => {
  it('reads the addresses the shell handed over and treats anything missing as not configured', () => {
    const s = shellSettings({
      cdnBaseUrl: 'http://127.0.0.1:9/dozavi/bhvopenclaw/',
      guideUrl: 3,
      providerBaseUrls: { ZHIPU: 'x' },
    });
    expect(s.cdnBaseUrl).toBe('http://127.0.0.1:9/dozavi/bhvopenclaw/');
    expect(s.guideUrl).toBe('');
    expect(s.providerBaseUrls).toEqual({ ZHIPU: 'x' });
    expect(shellSettings(undefined).websiteUrl).toBe('');
  });
});
