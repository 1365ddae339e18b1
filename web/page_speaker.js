// The PC's speaker through the page's audio, which the browser allows only
// after the person has done something on the page.
import { TONE_RAMP_S, TONE_VOLUME, soundButton, stage } from './page_shared.js';
import { current, status_ } from './page_runs.js';

export const speaker = { context: null, oscillator: null, gain: null };

export function showSoundState() {
  status_.sound = speaker.context ? speaker.context.state : 'off';
  // Offered while a program runs that may sound unheard.
  const running = current && !current.ended && !current.dead;
  soundButton.hidden = status_.sound === 'running' || !running;
}

// Browsers allow sound only after the person has done something on the
// page: every click, tap or key wakes it (a no-op once it runs).
export function wakeAudio() {
  if (!speaker.context) {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass) return;
    speaker.context = new AudioContextClass();
    speaker.oscillator = speaker.context.createOscillator();
    speaker.oscillator.type = 'square';
    speaker.gain = speaker.context.createGain();
    speaker.gain.gain.value = 0;
    speaker.oscillator.connect(speaker.gain).connect(speaker.context.destination);
    speaker.oscillator.start();
    speaker.context.addEventListener('statechange', showSoundState);
  }
  if (speaker.context.state === 'suspended') speaker.context.resume().then(showSoundState, showSoundState);
  showSoundState();
}

export function setSpeaker(on, frequency) {
  if (on && status_.tones++ === 0) status_.firstToneAt = performance.now();
  if (!speaker.context) return;
  const now = speaker.context.currentTime;
  const gain = speaker.gain.gain;
  gain.cancelScheduledValues(now);
  gain.setValueAtTime(gain.value, now);
  const audible = on && frequency > 0 && frequency < speaker.context.sampleRate / 2;
  if (audible) speaker.oscillator.frequency.setValueAtTime(frequency, now);
  gain.linearRampToValueAtTime(audible ? TONE_VOLUME : 0, now + TONE_RAMP_S);
}

for (const type of ['pointerdown', 'keydown']) {
  document.addEventListener(type, (event) => { if (event.isTrusted) wakeAudio(); }, true);
}
soundButton.addEventListener('click', () => { wakeAudio(); stage.focus(); });
