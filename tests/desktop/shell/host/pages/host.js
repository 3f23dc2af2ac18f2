// What the WebDriver tests read in each window of the host: the module
// graph loaded, the events each window heard, in order.
import { answer } from './lib/answer.mjs';

window.hostModuleAnswer = answer;
window.heard = [];
const api = window.__ARBORIX__;
window.hostLabel = api ? api.window.getCurrentWindow().label : null;
for (const name of ['tick', 'ping', 'hello', 'menu', 'broadcast', 'close-requested']) {
    api.event.listen(name, (event) => window.heard.push(event));
}
document.getElementById('status').textContent = 'ready ' + window.hostLabel;
