// Empty: the target that compiles it makes the precompiled header the folder libraries share.
