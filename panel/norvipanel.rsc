# The control panel library's own resources: used when the resource library norvires.so
# is missing. Format: companions/resources/README.md.

texts
    # The panel's button, which brings the player window to the front.
    17566 = "Show the player"
end

# The player window's icon until the player's own icons are set.
icon 208 images/panel.pix
