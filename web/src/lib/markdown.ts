// Markdown of the model's answers to safe HTML: marked (GitHub flavour, single line breaks kept), then
// DOMPurify; links open in a new tab without access to this page; pictures only from this PC's image
// route (chat-images.ts), and no style or other attribute that would fetch something else.
import DOMPurify from 'dompurify';
import { Marked } from 'marked';
import { isChatImage } from './chat-images';
import { relayPcId } from './token';

const marked = new Marked({ gfm: true, breaks: true, async: false });

DOMPurify.addHook('uponSanitizeAttribute', (_node, data) => {
  if (data.attrName === 'src' && !isChatImage(data.attrValue, relayPcId(), location.href)) data.keepAttr = false;
});

DOMPurify.addHook('afterSanitizeAttributes', (node) => {
  if (node.tagName === 'A' && node.getAttribute('href')) {
    node.setAttribute('target', '_blank');
    node.setAttribute('rel', 'noopener noreferrer');
  }
});

export function renderMarkdown(text: string): string {
  const html = marked.parse(text) as string;
  return withCodeCopy(
    DOMPurify.sanitize(html, {
      USE_PROFILES: { html: true },
      FORBID_ATTR: ['style', 'srcset', 'poster', 'background'],
    }),
  );
}

// Puts a copy button before each code block of sanitized HTML (where a "<pre>" can only be a tag: text
// has its "<" escaped); the chat copies the block's text when the button is pressed.
export function withCodeCopy(html: string): string {
  return html
    .replace(/<pre(\s[^>]*)?>/g, '<div class="code-block"><button type="button" class="code-copy" aria-label="Копировать код">Копировать</button><pre$1>')
    .replace(/<\/pre>/g, '</pre></div>');
}
