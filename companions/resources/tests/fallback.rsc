# Own resources of a test component: the fallback module of the resource tests.

texts
    # Only here.
    100 = "Own text of the component"
    # Also in norviface, which wins while it is loaded.
    15002 = "Fallback title"
    # Empty here, so a fallback behind this module is asked.
    15011 = ""
    # Longer than a text buffer.
    101 = "012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
    # Beyond ASCII, and a character outside the Basic Multilingual Plane.
    102 = "Grüße 😀"
    # The same character where a short buffer ends.
    103 = "abcd😀"
end

bitmap 9001 images/tiny.pix
bitmap 204 images/tiny.pix
icon 9002 images/tiny_icon.pix
dialog 9100 test_dialog.ui

menu 9200
    popup "&Outer"
        item 1 "&One\tCtrl+1"
        separator
        popup "&Inner"
            item 2 "Two"
        end
    end
    item 3 "Three"
end
