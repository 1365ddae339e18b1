// What the page's modules share: the page's limits, its elements and the
// screen's canvases.

export const PC_MOD_SHIFT = 1;
export const PC_MOD_CTRL = 2;
export const PC_MOD_ALT = 4;
export const PICTURE_DIRECTORY = '/pictures';
// A run asked to end (a new drop) that has not ended by then is dropped.
export const END_WAIT_MS = 1500;
export const TONE_VOLUME = 0.18;  // of full scale, as the window plays it
export const TONE_RAMP_S = 0.004; // soft start and stop: no clicks
// Events the program has not taken yet; beyond, a key is lost as a full
// keyboard buffer loses it.
export const EVENT_QUEUE_MAX = 64;
// A tap: a touch or click that moves less than this and ends this soon.
export const TAP_SLOP_PX = 10;
export const TAP_MAX_MS = 600;
export const PAGE_ROWS = 50;            // PgUp and PgDn pan by 50 rows
export const FLICK_PX_PER_MS = 1.2;     // a swipe this fast at its end pans a page more
export const TITLE = 'KOLVIX';

export const stage = document.getElementById('stage');
export const view = document.getElementById('view');
export const hint = document.getElementById('hint');
export const screenHint = document.getElementById('screen-hint');
export const keybar = document.getElementById('keybar');
export const output = document.getElementById('output');
export const status = document.getElementById('status');
export const optionsField = document.getElementById('options');
export const soundButton = document.getElementById('sound');
export const fullscreenButton = document.getElementById('fullscreen');

// The screen at the mode's own resolution, as the machine scans it out,
// and the sharp scaler's whole-factor enlargement of it.
export const screen = document.createElement('canvas');
screen.id = 'screen';
screen.width = 640;
screen.height = 350;
export const screenContext = screen.getContext('2d');
export const enlarged = document.createElement('canvas');
export const enlargedContext = enlarged.getContext('2d');
export const viewContext = view.getContext('2d');
