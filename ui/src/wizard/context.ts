// What the step functions share: the run they belong to, the references the later steps decide
// by, and the setters of what the wizard shows.
import type { PlatformInfo } from '../platform';
import { useAppStore, type DependencyStatus, type LogLevel, type NetworkTest } from '../state';
import type { CdnManifest } from './manifest';
import { freshBudget, type DownloadBudget } from './progress';
import type { DeployRun } from './runLock';
import type { StepId, StepStatus, WizardState } from './steps';
import type { WizardStore, WizardView } from './wizardStore';

/** The archives step 2 saved or reused in this run, which step 3 installs; null for one it did not. */
export interface SavedArchives {
  node: string | null;
  openclaw: string | null;
  /** Only an archive this run downloaded whole or verified; otherwise the install uses npm. */
  deps: string | null;
}

export function noArchives(): SavedArchives {
  return { node: null, openclaw: null, deps: null };
}

/**
 * Plain references, updated the moment they are set: the step functions run as one long
 * asynchronous chain and read these, never a rendered value.
 */
export interface RunRefs {
  platform: PlatformInfo | null;
  node: DependencyStatus | null;
  openclaw: DependencyStatus | null;
  /** Kept for the whole visit: a later run starts with the manifest of the earlier one. */
  manifest: CdnManifest | null;
  /** Whether this run's step 1 fetched the manifest (the download service answered it). */
  manifestFetched: boolean;
  networkTest: NetworkTest | null;
  budget: DownloadBudget;
  archives: SavedArchives;
  /** Paths answered by the install commands; a later run replaces them only with new answers. */
  nodePath: string;
  cliPath: string;
}

export function freshRefs(): RunRefs {
  return {
    platform: null,
    node: null,
    openclaw: null,
    manifest: null,
    manifestFetched: false,
    networkTest: null,
    budget: freshBudget(),
    archives: noArchives(),
    nodePath: '',
    cliPath: '',
  };
}

/** Whether OpenClaw is to be installed: not when step 1 found it in place. */
export function needsOpenclawInstall(refs: RunRefs): boolean {
  return refs.openclaw?.installed !== true;
}

/**
 * Whether the portable Node.js is to be installed: when step 1 found none that meets the
 * requirement, and whenever OpenClaw is installed, since its dependencies and its command are
 * installed only with the deployment's own Node.js and npm, never with the system's.
 */
export function needsNodeInstall(refs: RunRefs): boolean {
  return refs.node?.meets_requirement !== true || needsOpenclawInstall(refs);
}

export interface StepContext {
  readonly run: DeployRun;
  readonly refs: RunRefs;
  readonly view: WizardStore;
  patch(values: Partial<WizardView>): void;
  setStep(step: StepId): void;
  setStepStatus(step: StepId, status: StepStatus): void;
  setStatusText(text: string): void;
  setOverall(percent: number): void;
  setWizardState(state: WizardState): void;
  addLog(level: LogLevel, message: string): void;
  addDeployLog(line: string): void;
  installPath(): string;
}

export function stepContext(view: WizardStore, refs: RunRefs, run: DeployRun): StepContext {
  const patch = (values: Partial<WizardView>) => view.setState(values);
  return {
    run,
    refs,
    view,
    patch,
    setStep: (currentStep) => patch({ currentStep }),
    setStepStatus: (step, status) => view.setState((s) => ({ stepStatus: { ...s.stepStatus, [step]: status } })),
    setStatusText: (statusText) => patch({ statusText }),
    setOverall: (overallPercent) => patch({ overallPercent }),
    setWizardState: (wizardState) => patch({ wizardState }),
    addLog: (level, message) => useAppStore.getState().addLog(level, message),
    addDeployLog: (line) => useAppStore.getState().addDeployLog(line),
    installPath: () => useAppStore.getState().deploymentConfig.installPath,
  };
}
