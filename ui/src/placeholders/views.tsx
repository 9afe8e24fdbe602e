// Stand-ins for the views that later work builds (the wizard). Each is reachable at its route and
// says what will be there; the route table imports them from here until the real views replace them.
import { Link } from 'react-router-dom';

function PendingView({ title, note }: { title: string; note: string }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center" data-view={title}>
      <h2 className="text-xl font-bold text-white">{title}</h2>
      <p className="text-sm text-white/60">{note}</p>
      <Link to="/" className="mt-2 rounded-md bg-white/10 px-4 py-2 text-sm text-white hover:bg-white/20">
        返回首页
      </Link>
    </div>
  );
}

/** A view for a route whose real view comes later. */
function pendingView(title: string, note = '此页面即将推出') {
  const View = () => <PendingView title={title} note={note} />;
  View.displayName = title;
  return View;
}

export const DeployWizard = pendingView('部署向导', '部署向导即将推出');
