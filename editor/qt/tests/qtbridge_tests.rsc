# Resources of the bridge's test program, found in the running program.
texts
    15002 = "Bridge test title"
end
dialog 9300 layout_dialog.ui
dialog 9301 placed_dialog.ui
dialog 9302 broken_dialog.ui
