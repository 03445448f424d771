// How the chats name an external agent (a client of the Model Context Protocol).
import type { ExternalAgent } from './protocol';

export function agentName(agent: ExternalAgent): string {
  const name = agent.title || agent.name || 'MCP-клиент';
  return agent.version ? `${name} ${agent.version}` : name;
}
