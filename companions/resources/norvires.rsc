# Resources of the export plug-in and the control panel (norvires.so). Format: README.md.

texts
    # Export settings: the video bit rate is out of range (lower and upper limit).
    15181 = "Please enter a video bit rate from %d to %d kbit/s."
    # Caption of the export plug-in's message boxes.
    15182 = "Export to Windows Media"
    # Export progress: time left, by hours / minutes / seconds, plural or singular.
    15183 = "About %d hours %d minutes left"
    15184 = "About %d hours %d minute left"
    15185 = "About %d hour %d minutes left"
    15186 = "About %d hour %d minute left"
    15187 = "About %d minutes %d seconds left"
    15188 = "About %d minutes %d second left"
    15189 = "About %d minute %d seconds left"
    15190 = "About %d minute %d second left"
    15191 = "About %d seconds left"
    15192 = "About %d second left"
    # Export settings: nothing usable to show.
    15217 = "No usable codec was found, so the export settings cannot be shown."
    # Control panel: title of the player window and the text of the panel's button,
    # which brings the player window to the front.
    14101 = "Norvi Player"
    17566 = "Show the player"
end

# Player window icons: large, small.
icon 202 images/player.pix
icon 271 images/player_small.pix

# Export settings (codecs, video bit rate, key-frame interval) and export progress.
dialog 1634 dialogs/exportsettings.ui
dialog 1635 dialogs/exportprogress.ui
