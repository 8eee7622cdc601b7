# Resources of the editor application (norviface.so). Format: README.md.
#
# Every number below is one the editor looks up; the comment above each group says
# where the editor uses it. Dialog templates are added with the dialogs themselves.

texts
    # Application title; also the caption of the editor's message boxes and the base
    # of the window title.
    15002 = "Norvi Studio"
    # Default name of a new segment or marker: the prefix, a space and its number.
    15011 = "Untitled"
    # Unsaved changes, with the file name.
    15014 = "\"%s\" has unsaved changes.\nDo you want to save them?"
    # Text of the pause menu item: while a preview runs, and while it is paused.
    15019 = "&Pause\tF6"
    15020 = "&Resume\tF6"
    # Timeline ruler tooltips, each with the item's number and its name.
    15046 = "Start of segment %d: %s"
    15047 = "Marker %d: %s"
    15048 = "Segment %d: %s"
    15049 = "End of segment %d: %s"
    # Checks of the segment and marker dialogs.
    15050 = "This segment would overlap another segment."
    15051 = "There is already a segment named \"%s\"."
    15052 = "There is already a marker named \"%s\"."
    15055 = "The start has to come before the end."
    # Dragging a segment's start or end on the ruler, with the segment's name.
    15066 = "Move the start of segment \"%s\" here?"
    15070 = "Please give the marker a name."
    15071 = "Please give the segment a name."
    # Recording files: the open and save filter ("... (*.nrf)" is appended) and the
    # caption of the dubbing dialog's messages.
    15073 = "Norvi recordings"
    # Opening failed because the file could not be opened, with its path.
    15079 = "\"%s\" could not be opened."
    15086 = "The end lies past the end of the recording."
    15087 = "The marker lies past the end of the recording."
    # About box: the description line and the version line (full version number).
    15092 = "Cut, copy, paste and join screen recordings, dub their speech and export them as videos."
    15095 = "Version %s"
    15117 = "Move the end of segment \"%s\" here?"
    # Narration panel buttons: record, pause (while paused / while recording), stop.
    15141 = "Start the narration"
    15142 = "Continue the narration"
    15143 = "Pause the narration"
    15144 = "Stop the narration"
    # Dubbing dialog: the stretch is empty or inverted.
    15146 = "The start of the stretch has to come before its end."
    # Shown once a narration has been stopped.
    15147 = "The narration is finished and goes into the recording now."
    # Narration panel label; English wording keeps the word "Record".
    15153 = "Record narration"
    # Narration panel title.
    15166 = "Narration"
    # Dubbing from a wave file failed; one text per cause.
    15169 = "The sound could not be prepared for dubbing."
    15170 = "Only wave files (.wav) can be used for dubbing."
    15174 = "The sound of this file cannot be used for dubbing."
    15175 = "The wave file holds no sound."
    15176 = "There is not enough memory to dub this stretch."
    15177 = "The dubbed sound could not be written."
    15178 = "The wave file could not be opened."
    # Caption of the export messages and of the dubbing dialog's wave file messages.
    15180 = "Norvi Studio"
    15181 = "The stretch could not be dubbed."
    15182 = "The file for the dubbed sound could not be created."
    # Export: the run failed; the input file is gone; the export could not start.
    15211 = "The export did not finish."
    15212 = "The file does not exist."
    15213 = "The export could not be started."
    # Dubbing dialog: the stretch ends past the recording.
    15214 = "The stretch ends past the end of the recording."
    # Export file dialog: the types offered and the title.
    15231 = "Windows Media video (*.wmv)"
    15232 = "Sound files"
    15233 = "All files (*.*)"
    15234 = "Export the recording"
    15235 = "MP4 video (*.mp4)"
    15236 = "WebM video (*.webm)"
    # Export: a path longer than the export takes, with the limit and the path.
    15237 = "The export cannot use a path of more than %d characters:\n%s"
    # File information: path label, size line (label up to the first "%", then the
    # size in megabytes and in bytes), version label, size unknown.
    17556 = "Location:"
    17558 = "Size:%sMB (%s bytes)"
    17559 = "Format version:"
    17560 = "Unknown"
    # About box links: labels 17567, 57699, 57700 and their targets 17568, 57701, 57702.
    17567 = "Norvi home page"
    17568 = "https://norvi.example.org/"
    # File information: length label; minutes (several / one), then the seconds.
    17569 = "Length:"
    17572 = "%d minutes"
    17573 = "%d minute"
    17574 = " %d sec."
    # A damaged recording was opened: the file name, the whole chunks read, the chunks its
    # header names and the length that could be read (minutes:seconds).
    57710 = "\"%s\" is damaged: the file ends before everything its header names.\n\nWhat could be read is open: %s of %s chunks, %s of the recording. Saving it asks for a new name, so that the damaged file stays as it is."
    # Opening failed: not a readable recording; the recording is too new.
    57682 = "This file is not a recording that can be opened, or it is damaged."
    57703 = "This recording was made with a newer version and cannot be opened."
    # Insert file: the insertion point lies past the end.
    57683 = "The insertion point lies past the end of the recording."
    # Dialog titles when an existing item is edited.
    57685 = "Edit Segment"
    57686 = "Edit Marker"
    # Speaker button tooltips: speakers on, speakers muted.
    57688 = "Mute the speakers"
    57689 = "Turn the speakers back on"
    # Channel button tooltips.
    57690 = "Audio channel: click to include or leave out the sound"
    57691 = "Video channel: click to include or leave out the picture"
    # Saving failed: captions for Save and Save As, and the message.
    57693 = "Save"
    57695 = "Save As"
    57696 = "The recording could not be saved."
    # Window title suffix of a recording opened read-only.
    57697 = "read-only"
    57699 = "Online help"
    57700 = "Support"
    57701 = "https://norvi.example.org/help/"
    57702 = "https://norvi.example.org/support/"

    # Toolbar tooltips: the number is the button's command.
    2110 = "Open a recording"
    2112 = "Save the recording"
    2117 = "Cut the selection"
    2118 = "Copy the selection"
    2119 = "Paste"
    2154 = "Dub the speech of the selection"
    2262 = "Export the recording as a video"
    2141 = "Play"
    2142 = "Pause or resume"
    32796 = "Stop"
    32773 = "Back 10 seconds"
    32777 = "Forward 10 seconds"
    32775 = "Previous segment"
    32776 = "Next segment"
end

# Main window menu bar. The editor enables items by the drop-down's position: 0 file,
# 1 edit, 2 and 3 items the timeline looks after, 4 help.
menu 2102
    popup "&File"
        item 2110 "&Open...\tCtrl+O"
        item 2112 "&Save\tCtrl+S"
        item 2113 "Save &As...\tCtrl+Shift+S"
        item 32795 "&Close\tCtrl+W"
        separator
        item 2262 "&Export...\tCtrl+E"
        item 2153 "File &Information\tCtrl+I"
        separator
        item 2114 "E&xit\tCtrl+Q"
    end
    popup "&Edit"
        item 2115 "&Undo\tCtrl+Z"
        separator
        item 2117 "Cu&t\tCtrl+X"
        item 2118 "&Copy\tCtrl+C"
        item 2119 "&Paste\tCtrl+V"
        item 2120 "&Remove Frames...\tDel"
        separator
        item 2121 "Select &All\tCtrl+A"
        separator
        item 2131 "&Insert File...\tCtrl+Shift+I"
    end
    popup "&Play"
        item 2141 "&Play\tF5"
        item 2142 "&Pause\tF6"
        item 32796 "&Stop\tF7"
        separator
        item 32773 "&Back 10 Seconds\tCtrl+B"
        item 32777 "&Forward 10 Seconds\tCtrl+F"
        separator
        item 32775 "Pre&vious Segment\tCtrl+PgUp"
        item 32776 "&Next Segment\tCtrl+PgDown"
        separator
        item 2144 "Go to S&tart\tHome"
        item 2145 "Go to &End\tEnd"
        item 2140 "Show P&osition"
        item 2156 "S&croll to Position"
    end
    popup "&Tools"
        item 2124 "New &Segment...\tCtrl+N"
        item 32792 "&Marker...\tCtrl+M"
        separator
        item 2154 "Audio &Dubbing...\tCtrl+D"
    end
    popup "&Help"
        item 2150 "&Help Topics\tF1"
        separator
        item 2151 "&About Norvi Studio..."
    end
end

# Ruler context menu over a segment or marker (first drop-down).
menu 2106
    popup "Item"
        item 2126 "&Edit..."
        item 2157 "&Delete"
        separator
        item 2140 "&Go Here"
    end
end

# Context menu of the picture and sound rows (first drop-down).
menu 2108
    popup "Timeline"
        item 2141 "&Play\tF5"
        item 2142 "&Pause\tF6"
        item 32796 "&Stop\tF7"
        separator
        item 2117 "Cu&t\tCtrl+X"
        item 2118 "&Copy\tCtrl+C"
        item 2119 "&Paste\tCtrl+V"
        item 2120 "&Remove Frames...\tDel"
        separator
        item 2121 "Select &All\tCtrl+A"
        item 2131 "&Insert File...\tCtrl+Shift+I"
        separator
        item 2124 "New &Segment...\tCtrl+N"
        item 32792 "&Marker...\tCtrl+M"
        item 2154 "Audio &Dubbing...\tCtrl+D"
        separator
        item 2140 "Show P&osition"
        item 2156 "S&croll to Position"
        item 2144 "Go to S&tart\tHome"
        item 2145 "Go to &End\tEnd"
    end
end

# Main window shortcuts. Home, End and the arrow keys are handled by the main window
# itself and stay out of this table.
accelerators 128
    Ctrl+O = 2110
    Ctrl+S = 2112
    Ctrl+Shift+S = 2113
    Ctrl+W = 32795
    Ctrl+E = 2262
    Ctrl+I = 2153
    Ctrl+Q = 2114
    Ctrl+Z = 2115
    Ctrl+X = 2117
    Ctrl+C = 2118
    Ctrl+V = 2119
    Del = 2120
    Ctrl+A = 2121
    Ctrl+Shift+I = 2131
    F5 = 2141
    F6 = 2142
    F7 = 32796
    Ctrl+B = 32773
    Ctrl+F = 32777
    Ctrl+PgUp = 32775
    Ctrl+PgDown = 32776
    Ctrl+N = 2124
    Ctrl+M = 32792
    Ctrl+D = 2154
    F1 = 2150
end

# Edit toolbar: open, save | cut, copy, paste | audio dubbing, export.
toolbar 129 16x16
    2110 2112 0 2117 2118 2119 0 2154 2262
end
bitmap 129 images/edit_toolbar.pix

# Transport toolbar: play, pause, stop, back 10 s, forward 10 s, previous and next segment.
toolbar 203 16x16
    2141 2142 32796 32773 32777 32775 32776
end
bitmap 203 images/transport_toolbar.pix

# Timeline: segment start, segment end, marker, position marker.
bitmap 204 images/segment_start.pix
bitmap 206 images/segment_end.pix
bitmap 208 images/marker.pix
bitmap 220 images/position_marker.pix

# Channel buttons: video checked / not, audio checked / not.
bitmap 211 images/video_on.pix
bitmap 212 images/video_off.pix
bitmap 214 images/audio_on.pix
bitmap 213 images/audio_off.pix

# Speaker button: muted (checked) / playing.
bitmap 217 images/mute_on.pix
bitmap 8110 images/mute_off.pix

# Narration panel: transport strips (normal, under the mouse, pressed, checked,
# disabled), level-meter switch (normal, under the mouse, checked), volume slider
# thumb and background.
bitmap 8128 images/dub_transport_normal.pix
bitmap 8127 images/dub_transport_hot.pix
bitmap 8125 images/dub_transport_pressed.pix
bitmap 8126 images/dub_transport_checked.pix
bitmap 8129 images/dub_transport_disabled.pix
bitmap 8132 images/meter_switch_normal.pix
bitmap 8131 images/meter_switch_hot.pix
bitmap 8134 images/meter_switch_checked.pix
bitmap 8135 images/slider_thumb.pix
bitmap 8130 images/slider_background.pix

# Icons: main window and About box; file information; narration panel window and its
# volume sign.
icon 128 images/app.pix
icon 1753 images/file_info.pix
icon 2299 images/narration.pix
icon 2300 images/microphone.pix

# About box: icon 128, texts 15002, 15092, 15095 and the links above.
dialog 1621 dialogs/about.ui

# Main window: channel buttons 1001 (audio) and 1002 (video), speaker volume slider 1003
# and mute button 1023; the window accepts dropped files.
dialog 127 dialogs/main.ui

# Edit dialogs: remove frames, insert file, segment, marker; file information (icon 1753).
dialog 205 dialogs/removeframe.ui
dialog 207 dialogs/insertfile.ui
dialog 1612 dialogs/segment.ui
dialog 1614 dialogs/marker.ui
dialog 1673 dialogs/fileinfo.ui
# Audio dubbing: the stretch and the source of the new speech.
dialog 1630 dialogs/dubbing.ui
# Narration panel (129x99): it paints itself and makes its buttons, meter switch and volume
# slider from the bitmaps above; Escape cancels it.
dialog 1632 dialogs/dubpanel.ui
