// The messages between the program and the client. Their types come from the protocol's description
// (protocol/messages.json), generated into protocol.generated.ts by the build and by npm's scripts.
import type { ClientMessage, ClientMessageOf, Replies, RequestType } from './protocol.generated';

export type * from './protocol.generated';

// A request with a reply of its own, and that reply.
export type Request<T extends RequestType> = ClientMessageOf<T> & { type: T };
export type Reply<T extends RequestType> = Replies[T];

// A message that gets no reply of its own ("stop", "config.set", "input", ...).
export type Command = Exclude<ClientMessage, { type: RequestType }>;
