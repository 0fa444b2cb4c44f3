/* The skin package's bytes; QUOR_SKIN_PACKAGE names the archive the build made. */
    .section .rodata.quor_skin,"a",@progbits
    .global quor_skin_package_begin
    .global quor_skin_package_end
    .balign 16
quor_skin_package_begin:
    .incbin QUOR_SKIN_PACKAGE
quor_skin_package_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
