# Own resources of the compiler test program, found in the running program.
texts
    100 = "Text of the running program"
end
bitmap 9001 images/tiny.pix
