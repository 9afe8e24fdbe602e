// The page behind "/deploy": the wizard of one deployment, drawn from its engine's state.
import { ArrowLeft, FileText } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useStore } from 'zustand';
import { platformWords } from '../platform';
import { openExternal } from '../shellops';
import { GUIDE_URL, useAppStore } from '../state';
import { ConfigForm } from './ConfigForm';
import { DeployLogDialog, FailureDialog, NetworkDialog } from './dialogs';
import { WizardEngine } from './engine';
import { IdleForm } from './IdleForm';
import { CleanupPanel, DownloadPanel, EnvCheckPanel, HealthCard, Spinner, SuccessPanel } from './panels';
import { StepBar } from './StepBar';

function openGuide() {
  if (GUIDE_URL) openExternal(`${GUIDE_URL}#ai-config`).catch(() => {});
}

const primaryButton = 'rounded-xl px-10 py-3 text-lg font-bold text-white shadow-lg transition-all';

function Footer({ engine }: { engine: WizardEngine }) {
  const view = useStore(engine.view);
  const { wizardState, currentStep, stepStatus, onboardingBusy, waitingForPrevious } = view;
  const onStep4 = currentStep === 4 && stepStatus[4] === 'running';
  const runningEarly = wizardState === 'running' && currentStep <= 3;
  if (wizardState !== 'idle' && !onStep4 && !runningEarly) return null;
  let content;
  if (wizardState === 'idle') {
    content = (
      <button
        type="button"
        disabled={waitingForPrevious}
        onClick={() => void engine.startDeploy()}
        className={`${primaryButton} bg-gradient-to-r from-blue-600 to-indigo-600 hover:scale-105 disabled:cursor-wait disabled:opacity-60 disabled:hover:scale-100`}
      >
        {waitingForPrevious ? '等待上一次部署结束...' : '开始部署'}
      </button>
    );
  } else if (onStep4) {
    content = (
      <div className="flex gap-3">
        <button
          type="button"
          disabled={onboardingBusy}
          onClick={() => void engine.submitConfig()}
          className="flex items-center gap-2 rounded-lg bg-blue-600 px-6 py-2 font-medium text-white hover:bg-blue-700 disabled:opacity-60"
        >
          {onboardingBusy ? (
            <span className="h-4 w-4 animate-spin rounded-full border-2 border-white border-t-transparent" />
          ) : null}
          {onboardingBusy ? ' 正在配置...' : '确认配置并继续'}
        </button>
        <button
          type="button"
          disabled={onboardingBusy}
          onClick={() => void engine.skipConfig()}
          className="rounded-lg border border-slate-300 bg-white px-6 py-2 font-medium text-slate-700 hover:bg-slate-50 disabled:opacity-60"
        >
          跳过配置
        </button>
      </div>
    );
  } else {
    const cancellable = currentStep <= 2;
    content = (
      <button
        type="button"
        disabled={!cancellable}
        onClick={() => engine.cancelDeploy()}
        className="rounded-lg border border-red-300 bg-white px-6 py-2 font-medium text-red-600 hover:bg-red-50 disabled:cursor-not-allowed disabled:border-slate-200 disabled:text-slate-400 disabled:hover:bg-white"
      >
        取消部署
      </button>
    );
  }
  return (
    <footer className="flex shrink-0 justify-center border-t border-slate-200 bg-white px-6 py-4">{content}</footer>
  );
}

function Body({ engine }: { engine: WizardEngine }) {
  const navigate = useNavigate();
  const view = useStore(engine.view);
  const installPath = useAppStore((s) => s.deploymentConfig.installPath);
  const openclawConfig = useAppStore((s) => s.openclawConfig);
  const deployLogs = useAppStore((s) => s.deployLogs);
  const lastDeployLine = deployLogs.at(-1) ?? '';
  const { wizardState, currentStep, stepStatus, cleanupShown } = view;
  const running = wizardState === 'running';

  if (wizardState === 'success') {
    return (
      <SuccessPanel
        gatewayPort={openclawConfig.gatewayPort}
        workspacePath={openclawConfig.workspacePath}
        gatewayRunning={view.gatewayRunning}
        gatewayProblem={view.gatewayProblem}
        service={{
          serviceInstalled: view.serviceInstalled,
          serviceProblem: view.serviceProblem,
          serviceFix: view.serviceFix,
        }}
        deployLogLines={deployLogs}
        offerModelSetup={view.providerChoice === 'skip'}
        onOpenDashboard={() => navigate('/dashboard')}
      />
    );
  }
  if (cleanupShown) return <CleanupPanel status={view.cleanupStatus} lines={view.cleanupLines} />;
  if (wizardState === 'idle') {
    return (
      <IdleForm
        installPath={installPath}
        disk={view.chosenDisk}
        diskError={view.diskError}
        onPathChange={(path) => engine.setInstallPath(path)}
        onPickFolder={() => void engine.pickInstallFolder()}
      />
    );
  }
  if (currentStep === 4 && stepStatus[4] === 'running') {
    return (
      <ConfigForm
        providerChoice={view.providerChoice}
        apiKey={view.apiKey}
        keyShown={view.keyShown}
        gatewayPort={openclawConfig.gatewayPort}
        portBusy={view.portBusy}
        portCheck={view.portCheck}
        installDaemon={openclawConfig.installDaemon}
        daemonLabel={platformWords(view.platform).daemonLabel}
        onProvider={(id) => engine.chooseProvider(id)}
        onApiKey={(key) => engine.setApiKey(key)}
        onToggleKey={() => engine.toggleKeyShown()}
        onPort={(text) => void engine.editPort(text)}
        onToggleDaemon={() => engine.toggleDaemon()}
        onOpenGuide={openGuide}
      />
    );
  }
  if (currentStep === 5 && stepStatus[5] === 'running') return <HealthCard />;
  if (!running) return null;
  if (currentStep === 1 && view.envRows.length > 0) return <EnvCheckPanel rows={view.envRows} />;
  if (currentStep === 2) {
    return (
      <DownloadPanel
        statusText={view.statusText}
        speedText={view.speedText}
        downloadPercent={view.downloadPercent}
        networkTest={view.networkTest}
      />
    );
  }
  // Step 3 can take minutes (npm): its newest log line shows that the work goes on.
  if (currentStep === 3) return <Spinner text={view.statusText} detail={lastDeployLine} />;
  if (currentStep === 6 && view.statusText) return <Spinner text={view.statusText} />;
  return null;
}

function Wizard({ engine }: { engine: WizardEngine }) {
  const navigate = useNavigate();
  const view = useStore(engine.view);
  const hasDeployLog = useAppStore((s) => s.deployLogs.length > 0);
  const [logOpen, setLogOpen] = useState(false);
  const failureShown = view.wizardState === 'failed' && !view.networkDialogOpen;
  return (
    <div className="flex h-full min-h-0 flex-col bg-slate-100" data-testid="deploy-wizard">
      <header className="shrink-0 bg-slate-900 px-6 pb-5 pt-4">
        <h1 className="sr-only">部署向导</h1>
        <div className="mb-4 flex items-center justify-between">
          <button
            type="button"
            onClick={() => navigate('/')}
            className="flex items-center gap-1 text-sm text-white/70 hover:text-white"
          >
            <ArrowLeft size={16} /> 返回首页
          </button>
          {hasDeployLog && (
            <button
              type="button"
              onClick={() => setLogOpen(true)}
              className="flex items-center gap-1 text-sm text-white/70 hover:text-white"
            >
              <FileText size={16} /> 部署日志
            </button>
          )}
        </div>
        <StepBar
          wizardState={view.wizardState}
          currentStep={view.currentStep}
          stepStatus={view.stepStatus}
          highlightIndex={view.highlightIndex}
          litArrow={view.litArrow}
          showProgress={view.showProgress}
          overallPercent={view.overallPercent}
        />
      </header>
      <main className="min-h-0 flex-1 overflow-y-auto p-6" data-testid="wizard-body">
        <Body engine={engine} />
      </main>
      <Footer engine={engine} />
      {view.networkDialogOpen && (
        <NetworkDialog onClose={() => engine.closeNetworkDialog()} onRetry={() => void engine.retryNetworkCheck()} />
      )}
      {failureShown && (
        <FailureDialog onClose={() => engine.closeFailureDialog()} onRedeploy={() => engine.resetForRedeploy()} />
      )}
      {logOpen && !failureShown && !view.networkDialogOpen && <DeployLogDialog onClose={() => setLogOpen(false)} />}
    </div>
  );
}

/** The deployment wizard. Each visit of the route gets a fresh engine; leaving stops its run. */
export function DeployWizard() {
  const navigate = useNavigate();
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  const [engine, setEngine] = useState<WizardEngine | null>(null);
  useEffect(() => {
    const created = new WizardEngine((to) => navigateRef.current(to));
    setEngine(created);
    void created.mount();
    return () => created.dispose();
  }, []);
  return engine ? <Wizard engine={engine} /> : null;
}
