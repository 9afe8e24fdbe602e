import { afterEach, describe, expect, it } from 'vitest';
import { customerServiceFrom, readSettings, withTrailingSlash } from './settings';

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__;
});

describe('page settings', () => {
  it("reads the shell's object and keeps only texts", () => {
    (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = {
      cdnBaseUrl: 'http://127.0.0.1:8/dozavi/bhvopenclaw',
      guideUrl: 'http://127.0.0.1:8/guide',
      websiteUrl: 42,
      providerBaseUrls: { ZHIPU: 'http://127.0.0.1:8/zhipu', BAD: null },
    };
    const s = readSettings();
    expect(s.cdnBaseUrl).toBe('http://127.0.0.1:8/dozavi/bhvopenclaw');
    expect(s.guideUrl).toBe('http://127.0.0.1:8/guide');
    expect(s.websiteUrl).toBe('');
    expect(s.providerBaseUrls).toEqual({ ZHIPU: 'http://127.0.0.1:8/zhipu' });
  });

  it('ends a base address with one slash, and leaves an unset one empty', () => {
    expect(withTrailingSlash('http://h/dozavi/bhvopenclaw')).toBe('http://h/dozavi/bhvopenclaw/');
    expect(withTrailingSlash('http://h/dozavi/bhvopenclaw/')).toBe('http://h/dozavi/bhvopenclaw/');
    expect(withTrailingSlash('')).toBe('');
  });

  it('builds the contact links from the configured number and service id', () => {
    const base = readSettings();
    const cs = customerServiceFrom({
      ...base,
      customerServiceQq: '800 1&2',
      customerServiceQqBaseUrl: 'http://127.0.0.1:8/qq/',
      customerServiceWechatId: 'kf/abc',
      customerServiceWechatBaseUrl: 'http://127.0.0.1:8/wx',
    });
    expect(cs.qqLink).toBe('http://127.0.0.1:8/qq/msgrd?v=3&uin=800+1%262&site=qq&menu=yes');
    expect(cs.wechatLink).toBe('http://127.0.0.1:8/wx/kfid/kf%2Fabc');
    expect(cs.wechatQrImage).toBe('/assets/weixin-qr.png');
    expect(cs.workHours).toBe('法定工作日 9:00-11:50 / 13:30-18:00 | 法定假日 10:00-22:00');
    expect(cs.note).toBe('非工作时间请先留言，客服看到后将于第一时间回复');

    const unset = customerServiceFrom({ ...base, customerServiceQq: '', customerServiceWechatId: '' });
    expect(unset.qqLink).toBe('');
    expect(unset.wechatLink).toBe('');
  });
});
