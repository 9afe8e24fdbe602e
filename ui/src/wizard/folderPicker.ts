// The platform's folder chooser ("plugin:dialog|open"), as the install-path field uses it.
import { openDialog } from '../shellops';

/** Lets the user choose one folder; answers its path, or null when the chooser was dismissed. */
export async function chooseFolder(title: string, defaultPath?: string): Promise<string | null> {
  const options: Record<string, unknown> = { directory: true, multiple: false, title };
  if (defaultPath) options.defaultPath = defaultPath;
  const answer = await openDialog(options);
  if (answer === null || answer === undefined) return null;
  if (typeof answer === 'string') return answer;
  if (Array.isArray(answer) && typeof answer[0] === 'string') return answer[0];
  throw new Error(`unexpected answer ${JSON.stringify(answer)}`);
}
