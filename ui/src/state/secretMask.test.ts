// The page masks by the back end's rule: the same case table holds for both.
import { describe, expect, it } from 'vitest';
import cases from './secretMaskCases.json';
import { maskText, namesSecret } from './secretMask';

describe('the masking rule', () => {
  it('holds the shared case table both ways, and masking twice changes nothing', () => {
    expect(cases.length).toBeGreaterThan(0);
    for (const c of cases) {
      const masked = maskText(c.text, c.secrets);
      expect(masked, c.name).toBe(c.masked);
      expect(maskText(masked, c.secrets), c.name).toBe(masked);
    }
  });

  it('names secrets by their last word', () => {
    const secret = ['apiKey', 'X-Api-Key', 'signingKey', 'accessKeyId', 'passphrase', 'basicAuth', 'tokens', 'apikey'];
    const notSecret = ['key', 'auth', 'pass', 'maxTokens', 'tokenUrl', 'keyFile', 'hotkey', 'Content-Type', ''];
    for (const name of secret) expect(namesSecret(name), name).toBe(true);
    for (const name of notSecret) expect(namesSecret(name), name).toBe(false);
  });

  it('masks a key %-encoded as UTF-8 like the back end', () => {
    expect(maskText('x %E5%AF%86%E9%92%A5-abcdefgh y', ['密钥-abcdefgh'])).toBe('x *** y');
  });
});
