// --audio: the speaker recorded as a WAV file of 16-bit mono PCM, the same
// in every back-end. The recording runs from the machine's start to the
// end of the run, silence included, on the modelled clock.
#pragma once

// Starts a recording to path; null records nothing.
void audio_record_start(const char* path);
// Every change of the speaker (the back-ends' speaker hook calls it).
void audio_record_speaker(bool on, double frequency_hz);
// Writes the file; a failure is reported on standard error. Only the first
// call after a start writes.
void audio_record_finish();
