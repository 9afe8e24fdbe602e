import { motion } from 'framer-motion';
import { Check, ChevronRight, CircleAlert, Loader2 } from 'lucide-react';
import { Fragment } from 'react';
import { percentText } from './progress';
import { DEPLOY_STEPS, type StepId, type StepStatus, type WizardState } from './steps';

export interface StepBarProps {
  wizardState: WizardState;
  currentStep: StepId;
  stepStatus: Record<StepId, StepStatus>;
  highlightIndex: number;
  litArrow: number;
  showProgress: boolean;
  overallPercent: number;
}

function StepIcon({ status, index, highlighted }: { status: StepStatus; index: number; highlighted: boolean }) {
  const step = DEPLOY_STEPS[index];
  const ring =
    status === 'success'
      ? 'border-green-400 bg-green-500/20 text-green-300'
      : status === 'running'
        ? 'border-blue-400 bg-blue-500/20 text-blue-300'
        : status === 'failed'
          ? 'border-red-400 bg-red-500/20 text-red-300'
          : highlighted
            ? 'border-blue-400 bg-white/10 text-blue-200'
            : 'border-white/20 bg-white/5 text-white/60';
  const Icon = step.icon;
  const glyph =
    status === 'success' ? (
      <Check size={20} />
    ) : status === 'running' ? (
      <Loader2 size={20} className="animate-spin" />
    ) : status === 'failed' ? (
      <CircleAlert size={20} />
    ) : (
      <Icon size={20} />
    );
  return (
    <motion.div
      key={highlighted ? `lit-${index}` : `still-${index}`}
      className={`flex h-11 w-11 items-center justify-center rounded-full border-2 ${ring}`}
      initial={{ rotate: 0 }}
      animate={{ rotate: highlighted ? 360 : 0 }}
      transition={{ duration: highlighted ? 0.8 : 0, ease: 'easeInOut' }}
      data-status={status}
    >
      {glyph}
    </motion.div>
  );
}

/** The six steps with their states, and the overall progress once a run has begun. */
export function StepBar(props: StepBarProps) {
  const idle = props.wizardState === 'idle';
  return (
    <div>
      <ol className="flex items-center justify-between" aria-label="部署步骤">
        {DEPLOY_STEPS.map((step, index) => {
          const status = props.stepStatus[step.id];
          const current = props.currentStep === step.id;
          const name = status === 'success' ? 'text-green-300' : current ? 'text-blue-300' : 'text-white/60';
          return (
            <Fragment key={step.id}>
              {index > 0 && (
                <li aria-hidden="true" className="flex items-center">
                  <ChevronRight
                    size={18}
                    className="text-white transition-all duration-300"
                    style={{
                      opacity: idle && props.litArrow === index - 1 ? 1 : 0.3,
                      transform: idle && props.litArrow === index - 1 ? 'scale(1.2)' : 'scale(1)',
                    }}
                  />
                </li>
              )}
              <li className="flex flex-col items-center gap-1" data-testid={`step-${step.id}`} data-status={status}>
                <StepIcon status={status} index={index} highlighted={idle && props.highlightIndex === index} />
                <span className={`text-xs font-medium ${name}`}>{step.name}</span>
              </li>
            </Fragment>
          );
        })}
      </ol>
      {props.showProgress && (
        <div className="mt-4" data-testid="overall-progress">
          <div className="mb-1 flex justify-between text-xs text-white/80">
            <span>总体进度</span>
            <span>{percentText(props.overallPercent)}</span>
          </div>
          <div className="h-2 overflow-hidden rounded-full bg-white/10">
            <div
              className="h-full rounded-full bg-gradient-to-r from-blue-500 to-green-400"
              style={{ width: `${props.overallPercent}%` }}
            />
          </div>
        </div>
      )}
    </div>
  );
}
