// Which pictures an answer of the model may show. Its text may come from a web page or a file the model
// read, so an address in it is a stranger's: the page loads only the program's own image route, and,
// through a relay, only for this PC. Anything else would let an answer make the page ask another PC or
// another site for something with no click. A picture written into the answer itself (a data: address
// of a raster image) asks nobody for anything.
const INLINE = /^data:image\/(png|jpeg|gif|webp)[;,]/i;

export function isChatImage(src: string, pcId: string, base: string): boolean {
  if (INLINE.test(src)) return true;
  let url: URL;
  try {
    url = new URL(src, base);
  } catch {
    return false;
  }
  if (url.origin !== new URL(base).origin || !url.pathname.startsWith('/api/image/')) return false;
  const pcs = url.searchParams.getAll('pc');
  return pcId ? pcs.length === 1 && pcs[0] === pcId : pcs.length === 0;
}
