// Typing as a user does, key by key: each key edits the field's value as drawn at that moment
// (after the page's answer to the previous key), at the caret. Keys: "End", "Home", "Backspace",
// "Delete", or one character. A field whose value the page replaced puts the caret at its end, as
// a browser does.
import { act, fireEvent } from '@testing-library/react';

export type Key = 'End' | 'Home' | 'Backspace' | 'Delete' | string;

/** Splits "39611" into its characters, for `typeKeys(field, ['End', ...chars('39611')])`. */
export const chars = (text: string): string[] => [...text];

export async function typeKeys(field: HTMLInputElement, keys: readonly Key[], settle: () => Promise<void>) {
  let caret = field.value.length;
  let expected = field.value;
  for (const key of keys) {
    const value = field.value;
    if (value !== expected) caret = value.length;
    caret = Math.min(caret, value.length);
    let next = value;
    if (key === 'End') caret = value.length;
    else if (key === 'Home') caret = 0;
    else if (key === 'Backspace') {
      if (caret > 0) {
        next = value.slice(0, caret - 1) + value.slice(caret);
        caret--;
      }
    } else if (key === 'Delete') next = value.slice(0, caret) + value.slice(caret + 1);
    else {
      next = value.slice(0, caret) + key + value.slice(caret);
      caret += key.length;
    }
    expected = next;
    if (next !== value) act(() => void fireEvent.change(field, { target: { value: next } }));
    await settle();
  }
}
