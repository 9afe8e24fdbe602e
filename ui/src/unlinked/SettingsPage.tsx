import { useState } from 'react';
import { getDefaultInstallPath, useAppStore } from '../state';
import { DEFAULT_SERVICE_PORT } from './ConfigPage';
import { Card, CheckBox, UnlinkedFrame, useNotice } from './UnlinkedFrame';

/** Check boxes bound to nothing: ticked at first, for this visit only. */
function LooseCheckBoxes({ labels }: { labels: readonly string[] }) {
  const [ticked, setTicked] = useState<Record<string, boolean>>(() => Object.fromEntries(labels.map((l) => [l, true])));
  return (
    <>
      {labels.map((label) => (
        <CheckBox
          key={label}
          label={label}
          checked={ticked[label]}
          onChange={(on) => setTicked((t) => ({ ...t, [label]: on }))}
        />
      ))}
    </>
  );
}

function LooseSelect({ label, options }: { label: string; options: readonly string[] }) {
  return (
    <label className="block text-sm">
      {label}
      <select className="mt-1 w-full rounded-lg border border-slate-300 px-3 py-2 text-sm">
        {options.map((o) => (
          <option key={o}>{o}</option>
        ))}
      </select>
    </label>
  );
}

/** "#/settings": system settings, nearly all bound to nothing. */
export function SettingsPage() {
  const { notice, logAndShow } = useNotice();

  const resetAll = async () => {
    const installPath = await getDefaultInstallPath();
    useAppStore
      .getState()
      .updateDeploymentConfig({ installPath, port: DEFAULT_SERVICE_PORT, logLevel: 'info', autoStart: false });
    logAndShow('info', '所有设置已重置', '所有设置已重置为默认值');
  };

  return (
    <UnlinkedFrame view="settings" title="系统设置" notice={notice}>
      <Card title="通知设置">
        <LooseCheckBoxes labels={['部署完成通知', '系统错误警报', '更新提醒', '性能监控报告']} />
      </Card>
      <Card title="外观设置">
        <LooseSelect label="主题模式" options={['浅色模式', '深色模式', '跟随系统']} />
        <LooseSelect label="语言" options={['简体中文', 'English']} />
      </Card>
      <Card title="数据管理">
        <div className="flex gap-3">
          <button
            type="button"
            className="rounded-lg border border-slate-300 px-4 py-2 text-sm"
            onClick={() => logAndShow('info', '缓存数据已清除')}
          >
            清除缓存数据
          </button>
          <button
            type="button"
            className="rounded-lg border border-red-300 px-4 py-2 text-sm text-red-600"
            onClick={() => void resetAll()}
          >
            重置所有设置
          </button>
        </div>
      </Card>
      <Card title="隐私与安全">
        <LooseCheckBoxes labels={['自动更新', '错误报告']} />
      </Card>
      <div className="flex justify-end">
        <button
          type="button"
          className="rounded-lg bg-blue-600 px-4 py-2 text-sm text-white"
          onClick={() => logAndShow('success', '系统设置已保存', '设置已保存成功！')}
        >
          保存设置
        </button>
      </div>
    </UnlinkedFrame>
  );
}
