import { useEffect } from 'react';
import { rejectionText } from '../bridge/answers';
import { backEnd } from '../bridge/commands';
import { FolderField } from '../shared/FolderField';
import { getDeploymentInstallPath, getOpenClawWorkDir, useAppStore } from '../state';
import { Card, CheckBox, UnlinkedFrame, useNotice } from './UnlinkedFrame';

export const DEFAULT_SERVICE_PORT = 8080;

async function openFolder(path: string): Promise<void> {
  try {
    await backEnd.openDirectory(path);
  } catch (error) {
    useAppStore.getState().addLog('error', `打开目录失败: ${rejectionText(error)}`);
  }
}

const inputClass = 'w-full rounded-lg border border-slate-300 px-3 py-2 text-sm';

/** "#/config": the deployment settings of the store, most of the page bound to nothing. */
export function ConfigPage() {
  const config = useAppStore((s) => s.deploymentConfig);
  const update = useAppStore((s) => s.updateDeploymentConfig);
  const { notice, logAndShow } = useNotice();

  useEffect(() => {
    let shown = true;
    void (async () => {
      const installPath = await getDeploymentInstallPath();
      const openclawWorkDir = await getOpenClawWorkDir();
      if (shown) useAppStore.getState().updateDeploymentConfig({ installPath, openclawWorkDir });
    })();
    return () => {
      shown = false;
    };
  }, []);

  const reset = async () => {
    const installPath = await getDeploymentInstallPath();
    const openclawWorkDir = await getOpenClawWorkDir();
    update({ installPath, openclawWorkDir, port: DEFAULT_SERVICE_PORT, autoStart: false });
    logAndShow('info', '配置已重置为默认值');
  };

  return (
    <UnlinkedFrame view="config" title="配置管理" subtitle="管理OpenClaw的运行参数和系统配置" notice={notice}>
      <Card title="基础配置">
        <FolderField
          id="config-install-path"
          label="安装路径"
          path={config.installPath}
          onOpen={() => void openFolder(config.installPath)}
        />
        <FolderField
          id="config-work-dir"
          label="OpenClaw 工作目录"
          path={config.openclawWorkDir}
          onOpen={() => void openFolder(config.openclawWorkDir)}
        />
        <label className="block text-sm">
          服务端口
          <input
            type="number"
            className={inputClass}
            value={config.port}
            onChange={(e) => update({ port: Number.parseInt(e.target.value, 10) || 0 })}
          />
        </label>
        <CheckBox label="开机自动启动" checked={config.autoStart} onChange={(on) => update({ autoStart: on })} />
      </Card>
      <Card title="数据库配置">
        <label className="block text-sm">
          数据库地址
          <input type="text" className={inputClass} placeholder="localhost:5432" />
        </label>
        <label className="block text-sm">
          数据库名称
          <input type="text" className={inputClass} placeholder="openclaw_db" />
        </label>
      </Card>
      <Card title="网络配置">
        <label className="block text-sm">
          API地址
          <input type="text" className={inputClass} placeholder="https://api.example.com" />
        </label>
      </Card>
      <div className="flex justify-end gap-3">
        <button
          type="button"
          className="rounded-lg border border-slate-300 px-4 py-2 text-sm"
          onClick={() => void reset()}
        >
          重置默认
        </button>
        <button
          type="button"
          className="rounded-lg bg-blue-600 px-4 py-2 text-sm text-white"
          onClick={() => logAndShow('success', '配置已保存', '配置已保存成功！')}
        >
          保存配置
        </button>
      </div>
    </UnlinkedFrame>
  );
}
