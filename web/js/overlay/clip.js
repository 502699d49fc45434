// Recording a clip of the screen with the engine's own capture, saved by the server.
import { post } from '../api.js';
import { say, unavailable } from './note.js';

let recorder = null;
const clipButton = () => document.getElementById('btn-clip');

const canRecord = () =>
  Boolean(window.MediaRecorder && navigator.mediaDevices && navigator.mediaDevices.getDisplayMedia);

function saveClip(blob) {
  const reader = new FileReader();
  reader.onload = async () => {
    try {
      const r = await post('/api/save_clip', { data: reader.result });
      say(r && r.ok ? 'Clip saved.' : ((r && r.error) || 'Clip not saved.'));
    } catch (err) {
      say(unavailable(err) ? 'Clips cannot be saved here.' : (err.message || 'Clip not saved.'));
    }
  };
  reader.readAsDataURL(blob);
}

function showRecording(on) {
  document.body.classList.toggle('recording', on);
  clipButton().classList.toggle('rec', on);
  clipButton().textContent = on ? 'Stop recording' : 'Record clip';
}

export function toggleClip() {
  if (recorder) {
    recorder.stop();
    return;
  }
  if (!canRecord()) {
    say('Clip recording is not available in this window.');
    return;
  }
  // an engine that never answers the capture request counts as one that cannot capture
  let answered = false;
  setTimeout(() => {
    if (!answered) say('Clip recording is not available: the screen cannot be captured here.');
  }, 6000);
  navigator.mediaDevices.getDisplayMedia({ video: { frameRate: 30 }, audio: false }).then((stream) => {
    answered = true;
    const chunks = [];
    recorder = new MediaRecorder(stream, { mimeType: 'video/webm' });
    recorder.ondataavailable = (e) => { if (e.data && e.data.size) chunks.push(e.data); };
    recorder.onstop = () => {
      for (const t of stream.getTracks()) t.stop();
      recorder = null;
      showRecording(false);
      saveClip(new Blob(chunks, { type: 'video/webm' }));
    };
    recorder.start(1000);
    showRecording(true);
    say('Recording...');
  }).catch(() => {
    answered = true;
    recorder = null;
    say('Clip recording is not available: the screen cannot be captured here.');
  });
}
