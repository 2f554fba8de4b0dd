"""Independent reading and writing of Standard MIDI Files for the tests.

read PATH   prints the file as JSON: format, ticks per beat and every track's
            events with absolute ticks, as mido parses them.
write PATH  writes a fixed format 1 file with mido (running status, note-offs
            as note-ons of velocity 0, overlapping notes of one key).
"""
import json
import sys

import mido


def describe(msg):
    kind = msg.type
    if kind in ("note_on", "note_off"):
        return {"channel": msg.channel, "note": msg.note, "velocity": msg.velocity}
    if kind == "control_change":
        return {"channel": msg.channel, "control": msg.control, "value": msg.value}
    if kind == "program_change":
        return {"channel": msg.channel, "program": msg.program}
    if kind == "pitchwheel":
        return {"channel": msg.channel, "pitch": msg.pitch}
    if kind == "aftertouch":
        return {"channel": msg.channel, "value": msg.value}
    if kind == "set_tempo":
        return {"tempo": msg.tempo}
    if kind == "time_signature":
        return {"numerator": msg.numerator, "denominator": msg.denominator,
                "clocks": msg.clocks_per_click, "thirtySeconds": msg.notated_32nd_notes_per_beat}
    if kind == "track_name":
        return {"name": msg.name}
    return {}


def read(path):
    midi = mido.MidiFile(path)
    tracks = []
    for track in midi.tracks:
        tick = 0
        events = []
        for msg in track:
            tick += msg.time
            event = {"tick": tick, "type": msg.type}
            event.update(describe(msg))
            events.append(event)
        tracks.append(events)
    print(json.dumps({"format": midi.type, "ticksPerBeat": midi.ticks_per_beat, "tracks": tracks}))


def write(path):
    midi = mido.MidiFile(type=1, ticks_per_beat=96)
    conductor = mido.MidiTrack()
    conductor.append(mido.MetaMessage("set_tempo", tempo=600000, time=0))
    conductor.append(mido.MetaMessage("time_signature", numerator=3, denominator=4, time=0))
    conductor.append(mido.MetaMessage("set_tempo", tempo=400000, time=288))
    conductor.append(mido.MetaMessage("time_signature", numerator=6, denominator=8, time=288))
    midi.tracks.append(conductor)

    notes = mido.MidiTrack()
    notes.append(mido.MetaMessage("track_name", name="Keys", time=0))
    notes.append(mido.Message("program_change", channel=0, program=4, time=0))
    notes.append(mido.Message("note_on", channel=0, note=60, velocity=100, time=0))
    notes.append(mido.Message("note_on", channel=0, note=64, velocity=90, time=0))
    notes.append(mido.Message("note_on", channel=0, note=60, velocity=0, time=96))
    notes.append(mido.Message("note_off", channel=0, note=64, velocity=0, time=48))
    # The same key twice, overlapping: last in, first out.
    notes.append(mido.Message("note_on", channel=0, note=67, velocity=80, time=48))
    notes.append(mido.Message("note_on", channel=0, note=67, velocity=70, time=24))
    notes.append(mido.Message("note_on", channel=0, note=67, velocity=0, time=24))
    notes.append(mido.Message("note_on", channel=0, note=67, velocity=0, time=48))
    # The same key on another channel pairs on its own.
    notes.append(mido.Message("note_on", channel=9, note=36, velocity=127, time=0))
    notes.append(mido.Message("control_change", channel=9, control=7, value=100, time=12))
    notes.append(mido.Message("note_off", channel=9, note=36, velocity=64, time=12))
    midi.tracks.append(notes)
    midi.save(path)


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2])
