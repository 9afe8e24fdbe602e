import { afterEach, describe, expect, it } from 'vitest';
import { customerServiceFrom, readSettings, withTrailingSlash } from './settings';

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__;
});

describe('page settings', () => {
  it("adds the contacts to the shell's addresses", () => {
    (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = {
      guideUrl: 'http://127.0.0.1:8/guide',
      customerServiceQq: '10001',
      customerServiceWechatId: 7,
    };
    const s = readSettings();
    expect(s.guideUrl).toBe('http://127.0.0.1:8/guide');
    expect(s.customerServiceQq).toBe('10001');
    expect(s.customerServiceWechatId).toBe('');
    expect(s.customerServiceQqBaseUrl).toBe('https://wpa.qq.com');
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
