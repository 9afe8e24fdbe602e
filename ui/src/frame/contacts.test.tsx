// The contacts, the guide and the website when the shell's settings leave them empty: what needs
// them is hidden or disabled, and nothing reports a copy or an opening that did not happen.
import '../testing/dom';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge, flushMicrotasks } from '../testing/fakeBridge';

vi.hoisted(() => {
  (globalThis as Record<string, unknown>).__VANTRIX_SETTINGS__ = {
    guideUrl: '',
    websiteUrl: '',
    customerServiceQq: '',
    customerServiceQqBaseUrl: 'http://127.0.0.1:9/qq',
    customerServiceWechatId: '',
    customerServiceWechatBaseUrl: 'http://127.0.0.1:9/wx',
  };
});
vi.mock('../bridge', () => import('../testing/fakeBridge'));
vi.mock('../shared/toasts', () => ({ successToast: vi.fn(), errorToast: vi.fn() }));
vi.mock('../shared/AppToaster', () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

import { TitleMenu } from './TitleMenu';
import { toast } from '../shared/AppToaster';
import { ContactBox } from '../wizard/dialogs';
import { ConfigForm } from '../wizard/ConfigForm';
import { CustomerServiceDialog } from '../shared/CustomerServiceDialog';
import { HelpTab } from '../dashboard/HelpTab';
import { successToast } from '../shared/toasts';

const flush = () => act(() => flushMicrotasks());

beforeEach(() => {
  fakeBridge.reset();
  fakeBridge.answer('plugin:shell|open', null);
  vi.mocked(successToast).mockClear();
  vi.mocked(toast.success).mockClear();
});

describe('without configured contacts and addresses', () => {
  it('the contact dialog shows no QQ part and cannot start a WeChat chat', async () => {
    render(<CustomerServiceDialog open onClose={() => {}} />);
    expect(screen.queryByText('QQ客服')).toBeNull();
    expect(screen.queryByRole('button', { name: /复制/ })).toBeNull();
    const chat = screen.getByRole('button', { name: /点击发起对话/ });
    expect((chat as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(chat);
    await flush();
    expect(fakeBridge.callsOf('plugin:shell|open')).toEqual([]);
    expect(successToast).not.toHaveBeenCalled();
  });

  it("the wizard's contact box shows no empty QQ line", () => {
    render(<ContactBox />);
    expect(screen.queryByText(/客服QQ/)).toBeNull();
    expect(screen.queryByRole('button', { name: /复制/ })).toBeNull();
    expect(toast.success).not.toHaveBeenCalled();
  });

  it('the guide, website, help and "申请模型教程" buttons are disabled and open nothing', async () => {
    render(
      <MemoryRouter>
        <TitleMenu
          open
          position={{ top: 0, right: 0 }}
          menuButtonRef={{ current: null }}
          onDismiss={() => {}}
          onContact={() => {}}
          onGuide={() => {}}
          onWebsite={() => {}}
          onRedeploy={() => {}}
          onExit={() => {}}
        />
        <HelpTab />
      </MemoryRouter>,
    );
    expect((screen.getByRole('menuitem', { name: '使用教程' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('menuitem', { name: '官方网站' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('menuitem', { name: '重新部署' }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole('button', { name: /使用教程/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: '联系客服' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '联系客服' }));
    await flush();
    expect(fakeBridge.callsOf('plugin:shell|open')).toEqual([]);
  });

  it('the wizard form disables "申请模型教程"', () => {
    const onOpenGuide = vi.fn();
    render(
      <ConfigForm
        providerChoice="skip"
        apiKey=""
        keyShown={false}
        gatewayPort={18789}
        portBusy={false}
        portCheck={null}
        installDaemon={false}
        daemonLabel="Daemon 后台服务"
        onProvider={() => {}}
        onApiKey={() => {}}
        onToggleKey={() => {}}
        onPort={() => {}}
        onToggleDaemon={() => {}}
        onOpenGuide={onOpenGuide}
      />,
    );
    const guide = screen.getByRole('button', { name: /申请模型教程/ });
    expect((guide as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(guide);
    expect(onOpenGuide).not.toHaveBeenCalled();
  });
});
