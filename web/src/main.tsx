import { render } from 'preact';
import { watchTheme } from './lib/theme';
import { initToken } from './lib/token';
import { connection } from './state';
import { App } from './ui/App';
import './styles/app.css';

watchTheme();
initToken();
connection.connect();

// A phone that wakes up or a network that comes back should not wait for the next pause to end.
const wake = () => {
  if (connection.state === 'offline') connection.retryNow();
};
addEventListener('online', wake);
document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && wake());

render(<App />, document.getElementById('app')!);
