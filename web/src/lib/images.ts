// Pictures the user attaches to a message, as image records. Very large photos are scaled down (longest
// side 2560 pixels, JPEG) so that messages stay small; others travel as they are.
import type { ImageRecord } from './protocol';

const MAX_SIDE = 2560;
const TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);

export type Attachment = ImageRecord & { name: string; url: string };

function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('чтение файла'));
    reader.readAsDataURL(blob);
  });
}

async function scaled(file: File): Promise<Blob> {
  const bitmap = await createImageBitmap(file).catch(() => null);
  if (!bitmap) return file;
  const scale = MAX_SIDE / Math.max(bitmap.width, bitmap.height);
  if (scale >= 1) {
    bitmap.close();
    return file;
  }
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(bitmap.width * scale);
  canvas.height = Math.round(bitmap.height * scale);
  canvas.getContext('2d')!.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close();
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b ?? file), 'image/jpeg', 0.9));
}

export async function toAttachment(file: File): Promise<Attachment | null> {
  if (!file.type.startsWith('image/')) return null;
  const blob = TYPES.has(file.type) ? await scaled(file) : file;
  const url = await readAsDataUrl(blob);
  const comma = url.indexOf(',');
  const mediaType = blob.type || 'image/jpeg';
  return { media_type: mediaType, data: url.slice(comma + 1), name: file.name || 'изображение', url };
}
