// Whether the PC runs Windows: texts name Windows there and the system in general elsewhere, and
// Windows-only cards and actions are left out elsewhere. A program that does not say is taken for Windows.
import { useStore } from '../state';

export function useWindows(): boolean {
  return useStore((s) => (s.status?.system ?? 'Windows') === 'Windows');
}
