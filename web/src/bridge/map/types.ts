// The shape every family's command map follows: for each command name, the
// argument object it takes and the answer it resolves to.

export interface CommandSpec {
  args: unknown;
  answer: unknown;
}

// A command that takes no arguments: nothing, or an empty object.
export type NoArgs = Record<string, never> | undefined;

// Bytes that travel as JSON: an array of numbers 0 to 255.
export type JsonBytes = number[];
