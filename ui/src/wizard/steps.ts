// The six steps of a deployment and the progress figures they rest at.
import { CircleAlert, Download, Rocket, Settings, TestTube, Wrench, type LucideIcon } from 'lucide-react';

export type StepId = 1 | 2 | 3 | 4 | 5 | 6;
export type StepStatus = 'pending' | 'running' | 'success' | 'failed';
export type WizardState = 'idle' | 'running' | 'failed' | 'success';

export interface DeployStep {
  id: StepId;
  name: string;
  icon: LucideIcon;
}

export const DEPLOY_STEPS: readonly DeployStep[] = [
  { id: 1, name: '环境检测', icon: CircleAlert },
  { id: 2, name: '下载资源', icon: Download },
  { id: 3, name: '安装程序', icon: Wrench },
  { id: 4, name: '配置参数', icon: Settings },
  { id: 5, name: '健康检查', icon: TestTube },
  { id: 6, name: '完成部署', icon: Rocket },
];

/** The least free space a deployment starts with: 2 GiB. */
export const MIN_FREE_DISK_BYTES = 2 * 1024 ** 3;

/** Each step's share of the overall bar. */
export const STEP_SHARE_PERCENT = 16.67;

/** Where the overall percent rests when a step ends; set absolutely, not as a maximum. */
export const STEP_END_PERCENT: Readonly<Record<StepId, number>> = {
  1: 16.67,
  2: 33.34,
  3: 50,
  4: 66.67,
  5: 83.34,
  6: 100,
};

export const STEP_IDS: readonly StepId[] = [1, 2, 3, 4, 5, 6];

export function pendingStatuses(): Record<StepId, StepStatus> {
  return { 1: 'pending', 2: 'pending', 3: 'pending', 4: 'pending', 5: 'pending', 6: 'pending' };
}

/** The pauses of a run. */
export const CLEANUP_PAUSE_MS = 2000;
export const ENV_CHECK_PAUSE_MS = 5000;
export const INSTALL_PAUSE_MS = 500;
export const FINISH_PAUSE_MS = 500;
