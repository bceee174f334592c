; Control transfers: conditional jumps taken and not, forward and back, across 256-byte pages;
; AJMP and ACALL at the end of a 2 KiB block (whose target lies in the next block); LJMP,
; LCALL, RET, RETI; JMP @A+DPTR with a carry into the high byte; MOVC from PC and DPTR.
	.area CSEG (ABS,CODE)
	.org 0
	ljmp start
	.org 0x0040
start:	mov sp,#0x30
	mov dptr,#0x0000
	mov r7,#0
	clr a
	jz 1$
	lcall mark		; not reached
1$:	lcall mark
	jnz 2$
	lcall mark
	cpl a
2$:	jnz 3$
	lcall mark
3$:	setb c
	jnc 4$
	jc 4$
	lcall mark
4$:	clr c
	jc 5$
	jnc 5$
	lcall mark
5$:	lcall mark
	; A countdown that jumps back across the page at 0x0100.
	mov r6,#5
	ljmp 0x00F8
	.org 0x00F8
back:	lcall mark
	nop
	nop
	nop
	djnz r6,back		; from 0x0100 back to 0x00F8
	sjmp page1
	.org 0x0180
page1:	lcall mark
	; AJMP from the last two bytes of the first 2 KiB block lands in the second.
	ljmp 0x07FC
	.org 0x07FC
	nop
	nop
	.db 0x01,0x10		; AJMP: 0x0800 | 0x010
	.org 0x0810
	lcall mark
	ljmp 0x0FFE
	.org 0x0FFE
	.db 0x31,0x20		; ACALL: 0x1000 | 0x120, returns to 0x1000
	.org 0x1000
	lcall mark
	ajmp 0x1200
	.org 0x1120
	lcall mark
	ret
	.org 0x1200
	lcall mark
	; JMP @A+DPTR through a table of two-byte jumps, with A+DPL carrying into DPH.
	mov r5,#0
table:	mov dptr,#0x12F8
	mov a,r5
	rl a
	jmp @a+dptr
after:	inc r5
	cjne r5,#6,table
	ljmp movcs
	.org 0x12F8
	sjmp hit
	sjmp hit
	sjmp hit
	sjmp hit		; 0x12FE
	sjmp hit		; 0x1300: A+DPL carried
	sjmp hit
hit:	lcall mark
	ljmp after
movcs:	mov r5,#0
1$:	mov a,r5
	add a,#2		; past the SJMP to the table
	movc a,@a+pc
	sjmp 2$
	.db 0x11,0x22,0x33,0x44
2$:	lcall keep
	mov a,r5
	mov dptr,#dptab
	movc a,@a+dptr
	lcall keep
	inc r5
	cjne r5,#4,1$
	mov dptr,#0xFFFE	; MOVC wraps past the end of code space
	mov a,#3
	movc a,@a+dptr
	lcall keep
	; RETI returns like RET when no interrupt is in service.
	mov dptr,#reti_back
	push dpl
	push dph
	reti
	lcall mark
reti_back:
	lcall mark
	; LJMP to an address ending in 0xFF, and a call that returns across a page edge.
	ljmp 0x13FD
	.org 0x13FD
	lcall 0x1500
	ljmp pages
	; AJMP and ACALL into each of the eight pages of a 2 KiB block (the opcode carries the
	; page): each stub calls a routine in its page and jumps on to the next page.
	.org 0x1800
pages:	acall 0x1880
	ajmp 0x1900
	.org 0x1880
	lcall mark
	ret
	.org 0x1900
	acall 0x1980
	ajmp 0x1A00
	.org 0x1980
	lcall mark
	ret
	.org 0x1A00
	acall 0x1A80
	ajmp 0x1B00
	.org 0x1A80
	lcall mark
	ret
	.org 0x1B00
	acall 0x1B80
	ajmp 0x1C00
	.org 0x1B80
	lcall mark
	ret
	.org 0x1C00
	acall 0x1C80
	ajmp 0x1D00
	.org 0x1C80
	lcall mark
	ret
	.org 0x1D00
	acall 0x1D80
	ajmp 0x1E00
	.org 0x1D80
	lcall mark
	ret
	.org 0x1E00
	acall 0x1E80
	ajmp 0x1F00
	.org 0x1E80
	lcall mark
	ret
	.org 0x1F00
	acall 0x1F80
	ljmp done
	.org 0x1F80
	lcall mark
	ret

	.org 0x1500
	lcall mark
	ret
done:	sjmp done

mark:	inc r7			; a trail: the count of marks passed, in order
	mov a,r7
keep:	movx @dptr,a
	inc dptr
	mov a,psw
	movx @dptr,a
	inc dptr
	ret

dptab:	.db 0x55,0x66,0x77,0x88
	.org 0xFFFE
	.db 0xAB,0xCD
