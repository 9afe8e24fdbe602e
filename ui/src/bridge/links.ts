/**
 * A click on a link that opens a new tab (target "_blank") with an absolute web, e-mail or
 * telephone address goes to the system's handler instead of the window.
 */
export function openExternalLinks(doc: Document, open: (address: string) => Promise<unknown>): () => void {
  const onClick = (e: MouseEvent) => {
    const target = e.target instanceof Element ? e.target.closest('a') : null;
    if (!target || target.target !== '_blank') return;
    // The address as written: a relative one (a route of the page) stays in the window.
    const href = target.getAttribute('href') ?? '';
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    e.preventDefault();
    void open(href).catch(() => {});
  };
  doc.addEventListener('click', onClick);
  return () => doc.removeEventListener('click', onClick);
}
